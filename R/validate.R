# Whether a fit is whole and consistent before anything reads or continues
# it. A fit is a plain list that can be saved, edited and loaded again; a
# damaged or edited one would otherwise be run on from sums that no longer
# match its sweeps, or fail deep inside with a message about an array.
# checkFit() says in words what is wrong, and returns the fit in the
# current form (fits saved by earlier versions kept the moderated model's
# set-up as data$mod).

checkFit <- function(fit, name = "fit") {
  if (!inherits(fit, "mirelta"))
    stopArg("'%s' must be a fit from mirelta(), not an object of class %s",
            name, class(fit)[1])
  if (is.list(fit$data) && "mod" %in% names(fit$data) && !"moderated" %in% names(fit$data))
    names(fit$data)[names(fit$data) == "mod"] <- "moderated"
  problems <- fitProblems(fit)
  if (length(problems))
    stopArg("'%s' is not a whole, consistent fit from mirelta() (damaged, or edited by hand): %s. Run mirelta() again%s",
            name, paste(utils::head(problems, 3L), collapse = "; "),
            if (length(problems) > 3L) sprintf(" (and %d more problems)", length(problems) - 3L)
            else "")
  invisible(fit)
}

isCount <- function(v, min = 0)
  is.numeric(v) && length(v) == 1L && !is.na(v) && v >= min &&
    v <= .Machine$integer.max && v == trunc(v)

# The problems of a fit, in words; none for a fit as mirelta() and update()
# leave it, complete or not.
fitProblems <- function(fit) {
  if (isComparisonSet(fit)) return(comparisonSetProblems(fit))
  needed <- c("chains", "genes", "groups", "data", "nIter", "burnIn", "model",
              "sweeps", "prob", "chainProb")
  missing <- needed[!needed %in% names(fit)]
  if (length(missing))
    return(sprintf("it has no %s", paste0("'", missing, "'", collapse = ", ")))
  out <- character(0)
  if (!is.character(fit$model) || length(fit$model) != 1L || !fit$model %in% modelNames)
    return(sprintf("its model must be one of %s", paste0('"', modelNames, '"', collapse = ", ")))
  if (!isCount(fit$nIter, 1)) out <- c(out, "its nIter is not a whole number of sweeps, 1 or more")
  if (!isCount(fit$burnIn) || (isCount(fit$nIter, 1) && fit$burnIn >= fit$nIter))
    out <- c(out, "its burnIn is not a whole number of sweeps below nIter")
  if (!is.list(fit$chains) || length(fit$chains) < 1L ||
      !all(vapply(fit$chains, is.list, logical(1))))
    return(c(out, "its chains are not a list of chain states"))
  if (is.list(fit$data) && !is.null(fit$data$design))
    return(c(out, designFitProblems(fit)))
  if (!is.list(fit$data) || !is.matrix(fit$data$x) || !is.matrix(fit$data$y) ||
      !is.numeric(fit$data$x) || !is.numeric(fit$data$y))
    return(c(out, "its data are not the two matrices of measurements"))
  if (length(out)) return(out)
  nGen <- nrow(fit$data$x)
  if (nrow(fit$data$y) != nGen)
    out <- c(out, sprintf("its data have %d genes in the reference group and %d in the comparison group",
                          nGen, nrow(fit$data$y)))
  if (!is.character(fit$genes) || length(fit$genes) != nGen || anyNA(fit$genes))
    out <- c(out, sprintf("its genes must be %d names, one per row of its data, not %s",
                          nGen, if (is.character(fit$genes)) sprintf("%d", length(fit$genes))
                                else describeClass(fit$genes)))
  if (!is.character(fit$groups) || length(fit$groups) != 2L)
    out <- c(out, "its groups must be two names, reference first")
  c(out, fitRunProblems(fit, nGen))
}

# The problems of a fit of a design's comparison: its measurements, design,
# contrast and the genes' statistics for it, then what every fit checks.
designFitProblems <- function(fit) {
  d <- fit$data
  if (!is.matrix(d$m) || !is.numeric(d$m) || !is.matrix(d$design) ||
      nrow(d$design) != ncol(d$m) || !is.matrix(d$contrasts) ||
      nrow(d$contrasts) != ncol(d$design) || ncol(d$contrasts) != 1L ||
      !is.character(d$comparison) || length(d$comparison) != 1L)
    return("its data are not the measurements with a design and one of its contrasts")
  nGen <- nrow(d$m)
  if (!is.list(d$stats) ||
      any(vapply(d$stats[c("estimate", "stdev", "df", "sigma", "Amean")], length, 0L) != nGen))
    return(sprintf("its genes' statistics are not %d per statistic, one per row of its data", nGen))
  out <- character(0)
  if (!is.character(fit$genes) || length(fit$genes) != nGen || anyNA(fit$genes))
    out <- c(out, sprintf("its genes must be %d names, one per row of its data, not %s",
                          nGen, if (is.character(fit$genes)) sprintf("%d", length(fit$genes))
                                else describeClass(fit$genes)))
  if (!is.null(d$wm) && !identical(dim(d$wm), dim(d$m)))
    out <- c(out, "its observation weights do not have the shape of the measurements")
  c(out, fitRunProblems(fit, nGen))
}

# What every fit of one comparison checks beyond its data: gene weights,
# annotation, sweeps, probabilities, estimates, the model's set-up and each
# chain's state.
fitRunProblems <- function(fit, nGen) {
  out <- character(0)
  K <- length(fit$chains)
  w <- fit$data$w
  if (!is.null(w) && (!is.numeric(w) || length(w) != nGen || !all(is.finite(w) & w > 0)))
    out <- c(out, sprintf("its gene weights must be %d finite numbers above 0", nGen))
  for (side in c("wx", "wy")) {
    ow <- fit$data[[side]]
    m <- fit$data[[if (side == "wx") "x" else "y"]]
    if (!is.null(ow) && !identical(dim(ow), dim(m)))
      out <- c(out, sprintf("its observation weights %s do not have the shape of the measurements", side))
  }
  if (!is.null(fit$genelist) && (!is.data.frame(fit$genelist) || nrow(fit$genelist) != nGen))
    out <- c(out, sprintf("its gene annotation must be a data frame of %d rows", nGen))
  if (!is.numeric(fit$sweeps) || length(fit$sweeps) != K)
    out <- c(out, sprintf("it records the sweeps of %s for its %s",
                          plural(length(fit$sweeps), "chain"), plural(K, "chain")))
  if (!is.numeric(fit$prob) || length(fit$prob) != nGen)
    out <- c(out, sprintf("its probabilities must be %d numbers, one per gene", nGen))
  else if (any(fit$prob < 0 | fit$prob > 1, na.rm = TRUE))
    out <- c(out, sprintf("%s outside 0 to 1",
                          plural(sum(fit$prob < 0 | fit$prob > 1, na.rm = TRUE),
                                 "probability is", "probabilities are")))
  if (!is.matrix(fit$chainProb) || !identical(dim(fit$chainProb), c(nGen, K)))
    out <- c(out, sprintf("its per-chain probabilities must be a matrix of %s by %s",
                          plural(nGen, "gene"), plural(K, "chain")))
  if (!is.null(fit$estimates) &&
      (!is.data.frame(fit$estimates) || nrow(fit$estimates) != nGen))
    out <- c(out, sprintf("its estimates must be a data frame of %d rows, one per gene", nGen))
  engine <- modelEngine(fit$model)
  setupProblems <- engine$setupProblems(fit)
  if (length(setupProblems)) return(c(out, setupProblems))
  for (k in seq_len(K)) {
    ch <- fit$chains[[k]]
    problem <- engine$chainProblems(ch, fit)
    if (length(problem) == 0L && is.numeric(fit$sweeps) && length(fit$sweeps) == K &&
        !identical(as.integer(fit$sweeps[k]), as.integer(ch$sweep)))
      problem <- sprintf("records %d sweeps, the fit %s", ch$sweep, format(fit$sweeps[k]))
    if (length(problem))
      out <- c(out, sprintf("chain %d %s", k, problem[1]))
  }
  out
}

# A chain's sweep count, as the fit's own checks read it: NULL when sane,
# else what is wrong with it.
sweepProblem <- function(ch, nIter) {
  if (!isCount(ch$sweep)) return("has no whole number of sweeps done")
  if (ch$sweep > nIter)
    return(sprintf("records %d sweeps, beyond the fit's nIter (%d)", ch$sweep, nIter))
  NULL
}

# The problems of a chain of the "pointwise" or "marginal" model: its
# sweeps, its state (one effect and one baseline per gene, variances above
# 0, a share strictly between 0 and 1) and its counts, each gene's at most
# the chain's retained sweeps.
countChainProblems <- function(ch, burnIn, nIter, nGen) {
  p <- sweepProblem(ch, nIter)
  if (!is.null(p)) return(p)
  retained <- max(0L, ch$sweep - burnIn)
  for (name in c("alfa", "beta"))
    if (!is.numeric(ch[[name]]) || length(ch[[name]]) != nGen || !all(is.finite(ch[[name]])))
      return(sprintf("has no %d finite values of %s, one per gene", nGen, name))
  if (!is.numeric(ch$sgmAlfa) || length(ch$sgmAlfa) != 1L || !is.finite(ch$sgmAlfa) ||
      ch$sgmAlfa <= 0)
    return("has an effect variance sgmAlfa that is not one finite number above 0")
  if (!is.numeric(ch$rho) || length(ch$rho) != 1L || !(ch$rho > 0 && ch$rho < 1))
    return("has a share rho that is not one number strictly between 0 and 1")
  count <- ch$count
  if (!is.numeric(count) || length(count) != nGen || anyNA(count) || any(count != trunc(count)))
    return(sprintf("has no %d whole counts, one per gene", nGen))
  if (any(count < 0 | count > retained))
    return(sprintf("counts up to %s sweeps with a shift for a gene, but retained %s",
                   format(max(count)), plural(retained, "sweep")))
  character(0)
}

# The problems of a chain of the moderated model: its sweeps; its shares (a
# probability for each component, from 0 to 1, summing to 1); its sums,
# whose components add up for every gene to the retained sweeps (each
# retained sweep adds one gene's component probabilities); the squares
# between 0 and the retained sweeps; and its record of the shares, one row
# every `thin` retained sweeps, `thin` a power of two that doubles when the
# record is full (so that it never passes the integer range).
moderatedChainProblems <- function(ch, burnIn, nIter, mod) {
  p <- sweepProblem(ch, nIter)
  if (!is.null(p)) return(p)
  nComp <- nrow(mod$lik)
  nUse <- ncol(mod$lik)
  retained <- max(0L, ch$sweep - burnIn)
  share <- ch$share
  if (!is.numeric(share) || length(share) != nComp || anyNA(share))
    return(sprintf("has no %d component shares", nComp))
  if (any(share < 0 | share > 1) || abs(sum(share) - 1) > 1e-9)
    return(sprintf("has component shares that are not probabilities (from %s to %s, summing to %s)",
                   format(min(share), digits = 3), format(max(share), digits = 3),
                   format(sum(share), digits = 12)))
  acc <- ch$acc
  if (!is.matrix(acc) || !is.double(acc) || !identical(dim(acc), c(nComp, nUse)))
    return(sprintf("has no sums of %d components by %d genes", nComp, nUse))
  if (!is.double(ch$accSq) || length(ch$accSq) != nUse)
    return(sprintf("has no sums of squares for its %d genes", nUse))
  if (nUse > 0L) {
    total <- colSums(acc)
    off <- max(abs(total - retained))
    if (!is.finite(off) || any(acc < 0) || off > 1e-8 * max(1, retained))
      return(sprintf("has sums of its genes' component probabilities over %s to %s sweeps, but records %d sweeps, %d of them past the burn-in",
                     format(min(total), digits = 6), format(max(total), digits = 6),
                     ch$sweep, retained))
    if (any(!is.finite(ch$accSq) | ch$accSq < 0 | ch$accSq > retained * (1 + 1e-8)))
      return(sprintf("has sums of squares outside 0 to its %s", plural(retained, "retained sweep")))
  }
  thin <- ch$thin
  if (!isCount(thin, 1) || thin > 2^29 || log2(thin) != round(log2(thin)))
    return(sprintf("has a record thinning (thin = %s) that is not a power of two from 1 to 2^29",
                   format(thin)))
  trace <- ch$trace
  rows <- ceiling(retained / thin)
  if (!is.matrix(trace) || ncol(trace) != 3L || nrow(trace) != rows)
    return(sprintf("has a record of %s, where %s retained one every %d should leave %d",
                   if (is.matrix(trace)) plural(nrow(trace), "row") else "no rows",
                   plural(retained, "sweep"), thin, rows))
  key <- ch$key
  if (!is.numeric(key) || length(key) != 3L || anyNA(key))
    return("has no key of its random streams")
  character(0)
}
