# The tables of a fit: every gene with the same columns in topGenes() and
# as.data.frame(), in limma's names where the meaning is limma's.

# Observed comparison-minus-reference difference of means (limma's logFC of
# the comparison), or a design's estimate of the coefficient or contrast
# (limma's lmFit and contrasts.fit), and the mean over all the
# measurements of a gene.
observedDiff <- function(fit) {
  if (isDesignFit(fit)) return(fit$data$stats$estimate)
  groupMean(fit$data$y, fit$data$wy) - groupMean(fit$data$x, fit$data$wx)
}
averageExpr <- function(fit) {
  if (isDesignFit(fit)) return(fit$data$stats$Amean)
  both <- cbind(fit$data$x, fit$data$y)
  if (anyNA(both)) rowMeans(both, na.rm = TRUE)
  else (rowSums(fit$data$x) + rowSums(fit$data$y)) / ncol(both)
}

# The model's estimates of the fit (a data frame in gene order), or NULL.
fitEstimates <- function(fit) {
  est <- fit$estimates
  if (is.data.frame(est) && nrow(est) == length(fit$genes)) est else NULL
}

# Gene order of the ranking: decreasing probability, ties (as where
# probabilities reach 1) by the model's log odds when the fit has them, then
# by larger |logFC|, then data order; genes without a probability last.
rankGenes <- function(prob, logFC, logOdds = NULL) {
  if (is.null(logOdds)) order(is.na(prob), -prob, -abs(logFC))
  else order(is.na(prob), -prob, -logOdds, -abs(logFC))
}

# Row names must be unique; repeated gene names get a suffix.
uniqueNames <- function(genes)
  if (anyDuplicated(genes)) make.unique(genes) else genes

# Every gene in data order with the table's columns: the gene annotation
# first, then logFC, the model's estimates, AveExpr, Prob, MCSE and BFDR;
# attribute "rank" is the ranked order of the rows. With a fold-change
# threshold `lfc` above 0, Prob is the posterior probability that the
# shift exceeds lfc in absolute value (exceedanceProb()) and BFDR the
# Bayesian FDR of that event; its Monte Carlo error is not kept, and the
# table has no MCSE.
geneTable <- function(fit, lfc = 0) {
  logFC <- unname(observedDiff(fit))
  prob <- unname(fit$prob)
  est <- fitEstimates(fit)
  beyond <- lfc > 0
  if (beyond) prob <- exceedanceProb(fit, lfc)
  o <- rankGenes(prob, logFC, if (!is.null(est)) est$LogOdds)
  # The running mean of the genes' null probabilities down the ranking.
  null <- nullProbs(prob, est, beyond)
  bfdr <- numeric(length(prob))
  bfdr[o] <- cumsum(null[o]) / seq_along(o)
  cols <- list(logFC = logFC)
  if (!is.null(est)) cols[c("Shift", "CI.L", "CI.R", "LFSR")] <-
    lapply(est[c("Shift", "CI.L", "CI.R", "LFSR")], as.numeric)
  cols$AveExpr <- unname(averageExpr(fit))
  cols$Prob <- prob
  if (!beyond && !is.null(est) && !is.null(est$MCSE)) cols$MCSE <- as.numeric(est$MCSE)
  cols$BFDR <- bfdr
  tab <- data.frame(cols, row.names = uniqueNames(fit$genes))
  genelist <- fit$genelist
  if (is.data.frame(genelist) && nrow(genelist) == nrow(tab) && ncol(genelist) > 0) {
    names(genelist) <- make.unique(c(names(tab), names(genelist)))[-seq_along(tab)]
    rownames(genelist) <- rownames(tab)
    tab <- cbind(genelist, tab)
  }
  attr(tab, "rank") <- o
  tab
}

# Each gene's probability of the null, the Bayesian FDR's terms: where the
# model keeps them (est$NullProb) they are taken as they are, not as
# 1 - Prob, which holds no more than 16 digits near 1; for the event of a
# shift beyond a threshold (`beyond`), 1 - Prob of that event.
nullProbs <- function(prob, est, beyond = FALSE)
  if (!beyond && !is.null(est$NullProb)) as.numeric(est$NullProb) else 1 - prob

checkGeneCount <- function(v, name)
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 1 ||
      (is.finite(v) && v != trunc(v)))
    stopArg("'%s' must be one whole number of genes, 1 or more (Inf for all)", name)

checkFdr <- function(fdr, null = TRUE)
  if ((!null || !is.null(fdr)) &&
      (!is.numeric(fdr) || length(fdr) != 1L || is.na(fdr) || fdr < 0 || fdr > 1))
    stopArg("'fdr' must be %sone number from 0 to 1", if (null) "NULL or " else "")

# A fold-change threshold: one number, 0 or more, on the data's scale.
checkLfc <- function(lfc)
  if (!is.numeric(lfc) || length(lfc) != 1L || !is.finite(lfc) || lfc < 0)
    stopArg("'lfc' must be one finite number, 0 or more (the least absolute shift, on the data's log scale, a call must exceed)")

# Each gene's posterior probability that its shift exceeds lfc in absolute
# value, from the model's posterior of the effect.
exceedanceProb <- function(fit, lfc) {
  exceed <- modelEngine(fit$model)$exceedance
  if (is.null(exceed))
    stopArg("'lfc' needs each gene's posterior of its shift, which the \"%s\" model does not give; use the default model (model = \"moderated\")",
            fit$model)
  unname(exceed(fit, lfc, fitThreads(fit)))
}

sortOrders <- c("prob", "logFC", "none")

topGenes <- function(fit, number = 10, fdr = NULL, sort.by = "prob", n, coef = NULL,
                     lfc = 0) {
  fit <- checkFit(fit)
  fit <- comparisonFit(fit, coef, "topGenes()")
  checkLfc(lfc)
  name <- "number"
  if (!missing(n)) {
    if (!missing(number))
      stopArg("give the number of genes as 'number' or as 'n', not both")
    number <- n
    name <- "n"
  }
  checkGeneCount(number, name)
  checkFdr(fdr)
  if (!is.character(sort.by) || length(sort.by) != 1L || !sort.by %in% sortOrders)
    stopArg("'sort.by' must be one of %s", paste0('"', sortOrders, '"', collapse = ", "))
  tab <- geneTable(fit, lfc)
  o <- attr(tab, "rank")
  # As limma's topTable: the genes within the FDR, in the order asked for,
  # then at most `number` of them. The BFDR list is a top list of the
  # ranking.
  keep <- if (is.null(fdr)) o else o[!is.na(tab$BFDR[o]) & tab$BFDR[o] <= fdr]
  keep <- switch(sort.by,
                 prob = keep,
                 logFC = keep[order(-abs(tab$logFC[keep]), seq_along(keep))],
                 none = sort(keep))
  keep <- keep[seq_len(min(number, length(keep)))]
  out <- tab[keep, , drop = FALSE]
  attr(out, "rank") <- NULL
  out
}

as.data.frame.mirelta <- function(x, row.names = NULL, optional = FALSE, coef = NULL, ...) {
  x <- checkFit(x, "x")
  # data.frame(fit) passes stringsAsFactors on; the table has no text of
  # its own to convert.
  dots <- list(...)
  dots$stringsAsFactors <- NULL
  refuseDots(dots, "as.data.frame() of a Mirelta fit")
  x <- comparisonFit(x, coef, "as.data.frame()")
  out <- geneTable(x)
  attr(out, "rank") <- NULL
  chainProb <- x$chainProb
  for (k in seq_len(ncol(chainProb)))
    out[[colnames(chainProb)[k]]] <- unname(chainProb[, k])
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# -1, 0 or 1 per gene, as limma's decideTests: the genes of the top list
# whose Bayesian FDR is at most `fdr` get the sign of their shift (the
# model's estimate when the fit has one, else logFC), the others 0; NA for a
# gene without a probability. With `lfc`, of the event that the shift
# exceeds lfc in absolute value. A fit of several comparisons without
# `coef` gives a matrix, a column per comparison, each called on its own.
decideGenes <- function(fit, fdr = 0.05, coef = NULL, lfc = 0) {
  fit <- checkFit(fit)
  checkFdr(fdr, null = FALSE)
  checkLfc(lfc)
  if (isComparisonSet(fit) && is.null(coef))
    return(matrix(vapply(fit$comparisons, function(one) decideOne(one, fdr, lfc),
                         integer(length(fit$genes))),
                  ncol = length(fit$comparisons),
                  dimnames = list(uniqueNames(fit$genes), names(fit$comparisons))))
  decideOne(comparisonFit(fit, coef), fdr, lfc)
}

decideOne <- function(fit, fdr, lfc) tableCalls(geneTable(fit, lfc), fdr)

# The calls of a gene table (geneTable()) within a Bayesian FDR of `fdr`.
tableCalls <- function(tab, fdr) {
  out <- ifelse(!is.na(tab$BFDR) & tab$BFDR <= fdr, callSign(tab), 0L)
  out[is.na(tab$Prob)] <- NA_integer_
  names(out) <- rownames(tab)
  out
}

callSign <- function(tab)
  as.integer(sign(if (!is.null(tab$Shift)) tab$Shift else tab$logFC))

decideMethods <- c("separate", "global")

# limma's generic, for fits from mirelta(): its TestResults, a column per
# comparison (named comparison-reference for two groups), whose summary()
# counts Down, NotSig and Up as limma's does. p.value (or fdr) is the
# Bayesian FDR of the calls, lfc the least absolute shift they are about;
# method "separate" calls each comparison within its own Bayesian FDR,
# "global" ranks the genes of all comparisons together and calls one list
# within it. limma's other methods test an F statistic, which the model
# has not; p-values are not adjusted.
decideTests.mirelta <- function(object, method = "separate", adjust.method = NULL,
                                p.value = NULL, lfc = 0, fdr = NULL, ...) {
  object <- checkFit(object, "object")
  refuseDots(list(...), "decideTests() of a Mirelta fit")
  if (!is.null(adjust.method))
    stopArg("'adjust.method' does not apply: a Mirelta fit has posterior probabilities, not p-values, and its calls are the top list within a Bayesian FDR (give it as 'p.value' or 'fdr')")
  if (!is.character(method) || length(method) != 1L || is.na(method))
    stopArg("'method' must be one of %s", paste0('"', decideMethods, '"', collapse = ", "))
  if (method %in% c("hierarchical", "nestedF"))
    stopArg("'method' \"%s\" tests limma's F statistic, which a Mirelta fit does not have: use \"separate\" (each comparison within its own Bayesian FDR) or \"global\" (one list over all comparisons)",
            method)
  if (!method %in% decideMethods)
    stopArg("'method' must be one of %s", paste0('"', decideMethods, '"', collapse = ", "))
  if (!is.null(p.value) && !is.null(fdr))
    stopArg("give the Bayesian FDR as 'p.value' or as 'fdr', not both")
  level <- if (!is.null(p.value)) p.value else if (!is.null(fdr)) fdr else 0.05
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level < 0 || level > 1)
    stopArg("'%s' must be one number from 0 to 1 (the Bayesian FDR of the calls)",
            if (!is.null(p.value)) "p.value" else "fdr")
  checkLfc(lfc)
  fits <- if (isComparisonSet(object)) object$comparisons else list(object)
  res <- if (method == "separate")
    vapply(fits, function(one) decideOne(one, level, lfc), integer(length(object$genes)))
  else globalCalls(fits, level, lfc)
  res <- matrix(res, ncol = length(fits),
                dimnames = list(uniqueNames(object$genes),
                                unname(vapply(fits, comparisonLabel, ""))))
  out <- methods::new("TestResults", res)
  attr(out, "levels") <- c(-1L, 0L, 1L)
  attr(out, "labels") <- c("Down", "NotSig", "Up")
  out
}

# The calls of all comparisons ranked together: the longest top list of
# every gene's every comparison whose Bayesian FDR is at most `fdr`, ranked
# and summed as the table of one comparison is (geneTable()), so that one
# comparison alone gets its separate calls.
globalCalls <- function(fits, fdr, lfc) {
  tabs <- lapply(fits, geneTable, lfc = lfc)
  ests <- lapply(fits, fitEstimates)
  prob <- unlist(lapply(tabs, `[[`, "Prob"))
  logFC <- unlist(lapply(tabs, `[[`, "logFC"))
  logOdds <- if (!all(vapply(ests, is.null, logical(1))))
    unlist(Map(function(est, f) if (is.null(est)) rep(NA_real_, length(f$genes)) else est$LogOdds,
               ests, fits))
  null <- unlist(Map(function(tab, est) nullProbs(tab$Prob, est, lfc > 0), tabs, ests))
  sign <- unlist(lapply(tabs, callSign))
  o <- rankGenes(prob, logFC, logOdds)
  bfdr <- numeric(length(prob))
  bfdr[o] <- cumsum(null[o]) / seq_along(o)
  out <- ifelse(!is.na(bfdr) & bfdr <= fdr, sign, 0L)
  out[is.na(prob)] <- NA_integer_
  matrix(out, ncol = length(fits))
}
