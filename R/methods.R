# What a user does with a fit: print and summarise it (the tables are in
# tables.R, the plots in plots.R).

# "2 chains, 5000 sweeps each (burn-in 2500)", or the sweeps done of an
# interrupted run ("2 chains, 100 and 0 of 5000 sweeps (burn-in 2500)"),
# and for a run that stops at its precision what its rule did: stopped
# there, or reached its most sweeps first.
describeSweeps <- function(fit) {
  chains <- length(fit$sweeps)
  rule <- fit$runLength
  each <- if (chains > 1) " each" else ""
  swept <- if (length(unique(fit$sweeps)) == 1L)
    paste0(plural(fit$sweeps[1], "sweep"), each)
  else paste(listCounts(fit$sweeps), "sweeps")
  done <- if (!is.null(rule)) swept
  else if (all(fit$sweeps == fit$nIter)) paste0(plural(fit$nIter, "sweep"), each)
  else sprintf("%s of %s", listCounts(fit$sweeps), plural(fit$nIter, "sweep"))
  stopped <- vapply(fit$chains, function(ch) isTRUE(ch$stopped), logical(1))
  how <- if (is.null(rule)) ""
  else if (isTRUE(fit$completed) && all(stopped))
    sprintf(", stopped once every probability's Monte Carlo error was below %g",
            rule$precision)
  else if (isTRUE(fit$completed))
    sprintf(", of a run to a Monte Carlo error below %g: %s its most sweeps (%d) before that error",
            rule$precision,
            if (chains == 1L) "it reached" else paste(plural(sum(!stopped), "chain"), "reached"),
            fit$nIter)
  else sprintf(", of a run to a Monte Carlo error below %g in at most %s",
               rule$precision, plural(fit$nIter, "sweep"))
  sprintf("%s, %s (burn-in %d)%s", plural(chains, "chain"), done, fit$burnIn, how)
}

# Counts as a list in words: "100", "100 and 0", "100, 40 and 0".
listCounts <- function(n) {
  n <- as.character(n)
  if (length(n) < 2L) return(n)
  paste(paste(n[-length(n)], collapse = ", "), "and", n[length(n)])
}

# The comparison: two groups with their samples, or a coefficient or
# contrast of a design.
describeGroups <- function(fit) {
  if (isDesignFit(fit))
    return(sprintf("%s \"%s\" of %s (%s)",
                   if (is.na(attr(fit$data$contrasts, "coef"))) "contrast" else "coefficient",
                   fit$data$comparison, fit$data$designLabel,
                   plural(ncol(fit$data$m), "sample")))
  sprintf("%s (%s) vs reference %s (%s)", fit$groups[2],
          plural(ncol(fit$data$y), "sample"), fit$groups[1],
          plural(ncol(fit$data$x), "sample"))
}

# Whether a fit (of one comparison) is of a design, not of two groups.
isDesignFit <- function(fit) !is.null(fit$data$design)

# An incomplete fit was interrupted, given fewer sweeps by update() than
# its target needs, or lost a chain's worker: what they share is that the
# run stopped before its end.
describeState <- function(fit) {
  if (isTRUE(fit$completed)) "complete"
  else "INCOMPLETE (the run stopped before its end): continue it with update()"
}

# Probabilities and rates as people read them: 3 decimals, with "<0.001"
# and ">0.999" at the ends, 0 and 1 included: a share of 1 says only that
# the sampler's estimate came out at 1, not that the gene is certain, and
# a column reads the same for every gene.
formatProb <- function(p)
  ifelse(is.na(p), "NA",
         ifelse(p < 0.001, "<0.001", ifelse(p > 0.999, ">0.999",
                sprintf("%.3f", p))))

probColumns <- c("Prob", "BFDR", "LFSR", "MCSE")
estimateColumns <- c("logFC", "Shift", "CI.L", "CI.R", "AveExpr")

# A gene table with the probabilities formatted as above and the estimates
# to `digits` significant digits; the columns of the gene annotation (IDs,
# positions) stay as they are.
formatGeneTable <- function(tab, digits = 3) {
  out <- tab
  for (col in intersect(names(tab), c(probColumns, estimateColumns))) {
    v <- tab[[col]]
    out[[col]] <- if (col %in% probColumns) formatProb(v)
                  else format(signif(v, digits))
  }
  out
}

print.mirelta <- function(x, ...) {
  x <- checkFit(x, "x")
  if (isComparisonSet(x)) return(printComparisons(x))
  cat(sprintf("Mirelta fit, %s model, %s\n", dQuote(x$model, FALSE),
              plural(length(x$genes), "gene")))
  cat(sprintf("  %-8s  %s\n", if (isDesignFit(x)) "compares" else "groups", describeGroups(x)))
  cat(sprintf("  sampling  %s\n", describeSweeps(x)))
  cat(sprintf("  status    %s\n", describeState(x)))
  printTopGenes(x)
  invisible(x)
}

# The Monte Carlo error's note and the top five genes of a fit of one
# comparison.
printTopGenes <- function(x) {
  note <- runDiagnostics(x)$mcseNote
  if (!is.null(note))
    cat(sprintf("  error     the Monte Carlo error is %s: continue the run with update(fit, nIter = ...)\n",
                note))
  top <- topGenes(x, 5)
  top <- top[!is.na(top$Prob), , drop = FALSE]
  if (nrow(top) == 0L) {
    cat("No probabilities yet: no chain has a sweep past its burn-in; continue the run with update()\n")
  } else {
    cat(sprintf("Top %s by posterior probability of a shift:\n",
                plural(nrow(top), "gene")))
    print(formatGeneTable(top), right = TRUE)
  }
  invisible(x)
}

# What to do about a central quarter of the genes' t much wider than the t
# law's (wideNull): NULL when it is not. Wide means either many shifted
# genes or sample effects that shift most genes a little; which one, the
# user knows, and each asks for another null.
wideNullAdvice <- function(m, prior, reach) {
  if (m$centralSpread <= wideNull) return(NULL)
  batches <- paste(
    "if most genes are expected unshifted, sample effects (batches) widen it: give",
    "known ones as columns of a design (mirelta(x, ~ batch + group, coef = ...)), or",
    "take latent ones out with prior = mireltaPrior(factors = \"auto\")")
  if (is.numeric(prior$nullScale))
    return(paste0(batches, ", or read the null's scale from the data with ",
                  "prior = mireltaPrior(nullScale = \"mixture\") (the default); if many ",
                  "genes change, the t law is right"))
  if (identical(prior$nullScale, "empirical"))
    return(paste0("if many genes change, their shifts widen it and a null read from the ",
                  "data misses them: use nullScale = \"mixture\" (the default) or 1 (the t law); ",
                  batches))
  if (identical(prior$nullScale, "mixture"))
    return(paste0("the null's scales are read from the data, but the calls can still include ",
                  "the genes those effects shift most; ", batches,
                  "; if many genes change, nullScale = 1 reads the t law as it is"))
  if (abs(m$nullScale - reach[2]) < 1e-9)
    return(paste0(
      if (is.null(m$residualCorrelation) || !is.finite(m$residualCorrelation))
        "the null is the t law (too few genes or samples to read the residual correlation that bounds it)"
      else "the null is held at the widest scale the genes' residual correlation allows",
      ", and the rest of the width is taken for shifted genes; ", batches,
      ", or, if they cannot be removed, read the whole width with nullScale = \"empirical\""))
  NULL
}

# List sizes at which the summary reports the Bayesian FDR, as far as
# there are genes with a probability (the genes without one come last in
# the ranking and have no Bayesian FDR); with fewer than 10, the list of
# them all.
summarySizes <- c(10, 50, 100, 500, 1000)
bfdrSizes <- function(ranked) {
  sizes <- summarySizes[summarySizes <= ranked]
  if (length(sizes) == 0L && ranked > 0L) sizes <- ranked
  sizes
}

summary.mirelta <- function(object, coef = NULL, ...) {
  object <- checkFit(object, "object")
  refuseDots(list(...), "summary() of a Mirelta fit")
  if (isComparisonSet(object)) {
    if (!is.null(coef)) return(summary.mirelta(comparisonFit(object, coef)))
    names <- names(object$comparisons)
    return(structure(list(comparisons = stats::setNames(lapply(names, function(name)
                       inComparison(summary.mirelta(object$comparisons[[name]]), name)), names)),
                     class = "summary.mirelta"))
  }
  object <- comparisonFit(object, coef)
  diagnostics <- runDiagnostics(object)
  for (a in diagnostics$advice) warning(a, call. = FALSE)
  tab <- geneTable(object)
  tab <- tab[attr(tab, "rank"), , drop = FALSE]
  nGen <- nrow(tab)
  sizes <- bfdrSizes(sum(!is.na(tab$Prob)))
  prob <- object$prob
  chainProb <- object$chainProb
  agreement <- NULL
  # Chains compared with their mean need two or more with retained sweeps:
  # one alone would only be compared with itself.
  if (ncol(chainProb) > 1L && sum(object$sweeps > object$burnIn) > 1L) {
    # A chain without retained sweeps (interrupted in its burn-in) has no
    # probabilities to compare: NA.
    dev <- abs(chainProb - prob)
    largest <- function(v) if (all(is.na(v))) NA_real_ else max(v, na.rm = TRUE)
    average <- function(v) if (all(is.na(v))) NA_real_ else mean(v, na.rm = TRUE)
    agreement <- rbind(cbind(largest = apply(dev, 2, largest),
                             mean = apply(dev, 2, average)),
                       all = c(largest(dev), average(dev)))
  }
  structure(
    list(model = object$model, genes = nGen, groups = object$groups,
         samples = if (isDesignFit(object)) ncol(object$data$m)
                   else c(ncol(object$data$x), ncol(object$data$y)),
         chains = ncol(chainProb), cores = object$settings$cores,
         backend = object$settings$backend,
         nIter = object$nIter, burnIn = object$burnIn, sweeps = object$sweeps,
         completed = object$completed, prior = object$prior,
         above = c(`0.5` = sum(prob > 0.5, na.rm = TRUE),
                   `0.9` = sum(prob > 0.9, na.rm = TRUE)),
         bfdr = stats::setNames(tab$BFDR[sizes], sizes),
         agreement = agreement, diagnostics = diagnostics,
         moderated = if (!is.null(object$data$moderated))
           c(object$data$moderated[c("df0", "nullScale", "nullScales", "nullWeights", "nullRead",
                                     "nullReadable",
                                     "centralSpread", "trendFitted", "lambda",
                                     "residualCorrelation", "factors", "factorsAligned")],
             usable = sum(object$data$moderated$use)),
         description = list(groups = describeGroups(object),
                            sweeps = describeSweeps(object),
                            state = describeState(object))),
    class = "summary.mirelta")
}

print.summary.mirelta <- function(x, digits = 3, ...) {
  if (!is.null(x$comparisons)) {
    for (name in names(x$comparisons)) {
      cat(sprintf("%sComparison \"%s\"\n", if (name == names(x$comparisons)[1]) "" else "\n",
                  name))
      print(x$comparisons[[name]], digits = digits, ...)
    }
    return(invisible(x))
  }
  cat("Mirelta fit summary\n")
  cat(sprintf("  model     %s\n", dQuote(x$model, FALSE)))
  cat(sprintf("  data      %s; %s\n", plural(x$genes, "gene"), x$description$groups))
  cat(sprintf("  sampling  %s; %s\n", x$description$sweeps,
              describeWhere(x$cores, x$backend)))
  cat(sprintf("  status    %s\n", x$description$state))
  p <- x$prior
  if (is.null(x$moderated)) {
    cat(sprintf("  prior     aSgm = %g, bSgm = %g, muPi = %g, phiPi = %g, kRho = %g\n",
                p$aSgm, p$bSgm, p$muPi, p$phiPi, p$kRho))
  } else {
    m <- x$moderated
    cat(sprintf("  prior     variances: %s prior degrees of freedom%s; %s, scale %.3g to %.3g standard errors\n",
                format(signif(m$df0, 3), scientific = FALSE), if (isTRUE(m$trendFitted)) ", scale following the mean level" else "",
                plural(length(m$lambda) - 1L,
                       sprintf("%s slab component", if (is.null(p$slab)) "normal" else p$slab)),
                sqrt(min(m$lambda[-1])), sqrt(max(m$lambda[-1]))))
    alpha <- if (is.null(m$residualCorrelation)) NA_real_ else m$residualCorrelation
    reach <- nullRange(alpha)
    how <- switch(as.character(if (is.null(p$nullScale)) 1 else p$nullScale),
      bounded = if (!is.finite(alpha)) "the t law itself: no residual correlation to bound it by"
                else if (min(abs(m$nullScale - reach)) < 1e-9) "read from the data, held at the edge of the range below"
                else "read from the data, within the range below",
      empirical = "read from the data", "as given")
    central <- if (!is.null(m$centralSpread) && is.finite(m$centralSpread))
      sprintf("; the central quarter of the genes' t is %.3g times as wide as the t law's",
              m$centralSpread) else ""
    if (identical(p$nullScale, "mixture")) {
      scales <- m$nullScales
      # Too few genes is the reason whatever their central quarter: with
      # one gene it has no width either.
      tooFew <- isFALSE(m$nullReadable) && isTRUE(m$usable < nullReadGenes)
      if (isTRUE(m$centralSpread == 0)) central <- ""
      cat(sprintf("  null      %s%s\n",
                  if (isFALSE(m$nullReadable) && !tooFew && isTRUE(m$centralSpread == 0))
                    "t law itself (the central quarter of the genes' t has no width to read its scale from)"
                  else if (isFALSE(m$nullReadable))
                    sprintf("t law itself (too few genes to read its scale from the data: %s, fewer than %d)",
                            plural(m$usable, "usable gene"), nullReadGenes)
                  else if (diff(range(scales)) < 1e-9)
                    sprintf("t law itself (the scale read from the data, %.3g, is beyond what sample effects reach at the residual correlation below)",
                            m$nullRead)
                  else sprintf("mixture of t laws scaled by %s (weights %s; scales from the one read from the data to the t law's)",
                               paste(sprintf("%.3g", scales), collapse = ", "),
                               paste(sprintf("%.2f", m$nullWeights), collapse = ", ")),
                  central))
    } else if (nzchar(central))
      cat(sprintf("  null      t law scaled by %.3g (%s)%s\n", m$nullScale, how, central))
    if (nzchar(central)) {
      advice <- wideNullAdvice(m, p, reach)
      if (!is.null(advice)) cat(sprintf("  advice    %s\n", advice))
    }
    if (!is.null(m$factors) && m$factors > 0L)
      cat(sprintf("  factors   %s removed from every gene's difference (one residual degree of freedom each)\n",
                  plural(m$factors, "latent array factor")))
    if (isTRUE(m$factorsAligned) && identical(p$factors, "auto"))
      cat("  factors   none removed: the arrays' factors fall between the groups far beyond chance (batches confounded with the groups, or the groups' own biology); give their number to remove them anyway\n")
    if (is.finite(alpha))
      cat(sprintf("  arrays    residual correlation of the genes %.3g: sample effects alone would put the null's spread at %.2f to %.2f times the t law's (2 sd)\n",
                  alpha, reach[1], reach[2]))
  }
  cat(sprintf("\nGenes with probability above 0.5: %d, above 0.9: %d\n",
              x$above[["0.5"]], x$above[["0.9"]]))
  if (length(x$bfdr)) {
    cat("\nBayesian FDR of the top-ranked lists:\n")
    bfdr <- rbind(BFDR = formatProb(x$bfdr))
    colnames(bfdr) <- paste("top", names(x$bfdr))
    print(bfdr, quote = FALSE, right = TRUE)
  } else cat("\nBayesian FDR of the top-ranked lists: none, no gene has a probability yet\n")
  if (is.null(x$agreement) && x$chains > 1L) {
    retained <- sum(x$sweeps > x$burnIn)
    cat(sprintf("\nChain agreement: not measured, %s of the %d chains retained sweeps; continue the run with update() to compare them\n",
                if (retained == 1L) "only 1" else "none", x$chains))
  } else if (is.null(x$agreement)) {
    cat("\nChain agreement: one chain only; run 2 or more chains to compare them\n")
  } else {
    cat("\nChain agreement, |chain probability - mean over chains| per gene:\n")
    print(signif(x$agreement, digits))
  }
  dg <- x$diagnostics
  if (!is.null(dg$maxMCSE) || !is.null(dg$psrf) || !is.null(dg$psrfNote) ||
      !is.null(dg$mcseNote)) {
    cat("\nConvergence and Monte Carlo error:\n")
    if (!is.null(dg$psrf))
      cat(sprintf("  potential scale reduction across chains: %s\n",
                  paste(sprintf("%s %.3f", names(dg$psrf), dg$psrf), collapse = ", ")))
    if (!is.null(dg$psrfNote))
      cat(sprintf("  potential scale reduction across chains: %s\n", dg$psrfNote))
    if (!is.null(dg$ess))
      cat(sprintf("  effective sweeps of the slab share: %.0f\n", dg$ess))
    if (!is.null(dg$maxMCSE))
      cat(sprintf("  largest Monte Carlo error of a probability: %.2g\n", dg$maxMCSE))
    if (!is.null(dg$mcseNote))
      cat(sprintf("  largest Monte Carlo error of a probability: %s\n", dg$mcseNote))
    for (a in dg$advice) cat("  WARNING:", a, "\n")
  }
  invisible(x)
}

