# The tables of a fit: every gene with the same columns in topGenes() and
# as.data.frame(), in limma's names where the meaning is limma's.

# Observed comparison-minus-reference difference of means (limma's logFC of
# the comparison) and the mean over all the measurements of a gene.
observedDiff <- function(fit)
  groupMean(fit$data$y, fit$data$wy) - groupMean(fit$data$x, fit$data$wx)
averageExpr <- function(fit) {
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
# attribute "rank" is the ranked order of the rows.
geneTable <- function(fit) {
  logFC <- unname(observedDiff(fit))
  prob <- unname(fit$prob)
  est <- fitEstimates(fit)
  o <- rankGenes(prob, logFC, if (!is.null(est)) est$LogOdds)
  # The running mean of the genes' null probabilities down the ranking;
  # where the model keeps them (est$NullProb) they are taken as they are,
  # not as 1 - Prob, which holds no more than 16 digits near 1.
  null <- if (!is.null(est$NullProb)) as.numeric(est$NullProb) else 1 - prob
  bfdr <- numeric(length(prob))
  bfdr[o] <- cumsum(null[o]) / seq_along(o)
  cols <- list(logFC = logFC)
  if (!is.null(est)) cols[c("Shift", "CI.L", "CI.R", "LFSR")] <-
    lapply(est[c("Shift", "CI.L", "CI.R", "LFSR")], as.numeric)
  cols$AveExpr <- unname(averageExpr(fit))
  cols$Prob <- prob
  if (!is.null(est) && !is.null(est$MCSE)) cols$MCSE <- as.numeric(est$MCSE)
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

checkGeneCount <- function(v, name)
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < 1 ||
      (is.finite(v) && v != trunc(v)))
    stopArg("'%s' must be one whole number of genes, 1 or more (Inf for all)", name)

checkFdr <- function(fdr, null = TRUE)
  if ((!null || !is.null(fdr)) &&
      (!is.numeric(fdr) || length(fdr) != 1L || is.na(fdr) || fdr < 0 || fdr > 1))
    stopArg("'fdr' must be %sone number from 0 to 1", if (null) "NULL or " else "")

sortOrders <- c("prob", "logFC", "none")

topGenes <- function(fit, number = 10, fdr = NULL, sort.by = "prob", n) {
  fit <- checkFit(fit)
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
  tab <- geneTable(fit)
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

as.data.frame.mirelta <- function(x, row.names = NULL, optional = FALSE, ...) {
  x <- checkFit(x, "x")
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
# gene without a probability.
decideGenes <- function(fit, fdr = 0.05) {
  fit <- checkFit(fit)
  checkFdr(fdr, null = FALSE)
  tab <- geneTable(fit)
  direction <- if (!is.null(tab$Shift)) tab$Shift else tab$logFC
  out <- ifelse(!is.na(tab$BFDR) & tab$BFDR <= fdr, as.integer(sign(direction)), 0L)
  out[is.na(tab$Prob)] <- NA_integer_
  names(out) <- rownames(tab)
  out
}

# limma's generic, for fits from mirelta(): its TestResults, one column
# named comparison-reference, whose summary() counts Down, NotSig and Up
# as limma's does.
decideTests.mirelta <- function(object, fdr = 0.05, ...) {
  res <- matrix(decideGenes(object, fdr), ncol = 1L,
                dimnames = list(uniqueNames(object$genes),
                                paste(object$groups[2], object$groups[1], sep = "-")))
  out <- methods::new("TestResults", res)
  attr(out, "levels") <- c(-1L, 0L, 1L)
  attr(out, "labels") <- c("Down", "NotSig", "Up")
  out
}
