# Turning what the user hands mirelta() into two numeric matrices with the
# genes in rows, and refusing what the sampler cannot use.

stopArg <- function(...) stop(sprintf(...), call. = FALSE)

# A numeric matrix from a matrix, a data frame of numbers or an
# ExpressionSet (Biobase).
asExpressionMatrix <- function(m, name) {
  if (inherits(m, "ExpressionSet")) {
    if (!requireNamespace("Biobase", quietly = TRUE))
      stopArg("'%s' is an ExpressionSet; install Biobase to use it", name)
    m <- Biobase::exprs(m)
  }
  if (is.data.frame(m)) {
    if (!all(vapply(m, is.numeric, logical(1))))
      stopArg("'%s' must be a numeric matrix; its data frame has non-numeric columns",
              name)
    m <- as.matrix(m)
  }
  if (!is.matrix(m) || !is.numeric(m))
    stopArg("'%s' must be a numeric matrix with genes in rows, not %s",
            name, if (is.matrix(m)) paste("a", typeof(m), "matrix")
                  else paste("an object of class", class(m)[1]))
  storage.mode(m) <- "double"
  m
}

checkFinite <- function(m, name) {
  bad <- sum(!is.finite(m))
  if (bad > 0)
    stopArg("'%s' has %d missing, infinite or not-a-number value%s; remove or impute them first",
            name, bad, if (bad == 1) "" else "s")
}

# x and y, or x and group: the reference group first.
mireltaData <- function(x, y, group) {
  x <- asExpressionMatrix(x, "x")
  if (is.null(y)) {
    if (is.null(group))
      stopArg("give the comparison group as 'y', or the groups of the columns of 'x' as 'group'")
    if (length(group) != ncol(x))
      stopArg("'group' must have one entry per column of 'x' (%d), not %d",
              ncol(x), length(group))
    if (anyNA(group)) stopArg("'group' has missing values")
    group <- droplevels(as.factor(group))
    if (nlevels(group) != 2L)
      stopArg("'group' must have exactly two levels (reference first), not %d",
              nlevels(group))
    levs <- levels(group)
    y <- x[, group == levs[2], drop = FALSE]
    x <- x[, group == levs[1], drop = FALSE]
  } else {
    if (!is.null(group)) stopArg("give either 'y' or 'group', not both")
    y <- asExpressionMatrix(y, "y")
    if (nrow(y) != nrow(x))
      stopArg("'x' and 'y' must have the same genes in rows: 'x' has %d rows, 'y' %d",
              nrow(x), nrow(y))
    levs <- c("x", "y")
  }
  if (nrow(x) < 1L) stopArg("'x' has no genes (rows)")
  if (ncol(x) < 1L)
    stopArg("'%s' has no measurements (columns) of the reference group; it needs at least one",
            if (levs[2] == "y") "x" else "group")
  if (ncol(y) < 1L)
    stopArg("'%s' has no measurements (columns) of the comparison group; it needs at least one",
            if (levs[2] == "y") "y" else "group")
  checkFinite(x, "x")
  checkFinite(y, if (levs[2] == "y") "y" else "x")
  genes <- rownames(x)
  if (is.null(genes)) genes <- rownames(y)
  if (is.null(genes)) genes <- paste0("gene", seq_len(nrow(x)))
  dimnames(x) <- dimnames(y) <- NULL
  list(x = x, y = y, genes = genes, groups = levs)
}

checkWeights <- function(weights, nGen) {
  if (is.null(weights)) return(rep(1, nGen))
  if (!is.numeric(weights) || length(weights) != nGen)
    stopArg("'weights' must be a numeric vector with one weight per gene (%d)", nGen)
  checkFinite(weights, "weights")
  if (any(weights <= 0)) stopArg("'weights' must all be above 0")
  as.double(weights)
}

isWhole <- function(v) is.numeric(v) && length(v) == 1L && is.finite(v) &&
  v == trunc(v)

checkCount <- function(v, name, min) {
  if (!isWhole(v) || v < min || v > .Machine$integer.max)
    stopArg("'%s' must be one whole number from %d to %d", name, min,
            .Machine$integer.max)
  as.integer(v)
}

# Start values: data-driven defaults for whatever the list leaves out.
mireltaStart <- function(start, data, prior) {
  nGen <- nrow(data$x)
  diff <- rowMeans(data$y) - rowMeans(data$x)
  sgmAlfa <- if (nGen > 1L) stats::var(diff) else 1
  if (!is.finite(sgmAlfa) || sgmAlfa <= 0) sgmAlfa <- 1
  defaults <- list(alfa = diff, beta = rowMeans(data$x), sgmAlfa = sgmAlfa,
                   rho = prior$kRho / nGen)
  if (is.null(start)) return(defaults)
  if (!is.list(start) || is.null(names(start)) ||
      !all(names(start) %in% names(defaults)))
    stopArg("'start' must be NULL or a list with elements among alfa, beta, sgmAlfa, rho")
  for (name in c("alfa", "beta")) {
    v <- start[[name]]
    if (is.null(v)) next
    if (!is.numeric(v) || length(v) != nGen)
      stopArg("'start$%s' must be a numeric vector with one value per gene (%d)",
              name, nGen)
    checkFinite(v, paste0("start$", name))
    defaults[[name]] <- as.double(v)
  }
  if (!is.null(start$sgmAlfa)) {
    v <- start$sgmAlfa
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0)
      stopArg("'start$sgmAlfa' must be one finite number above 0")
    defaults$sgmAlfa <- as.double(v)
  }
  if (!is.null(start$rho)) {
    v <- start$rho
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0 || v >= 1)
      stopArg("'start$rho' must be one number strictly between 0 and 1")
    defaults$rho <- as.double(v)
  }
  defaults
}
