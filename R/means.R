# Per-gene means of the measurements a gene has.

# Row means over the measurements a gene has (NaN for none).
presentMeans <- function(m) if (anyNA(m)) rowMeans(m, na.rm = TRUE) else rowMeans(m)

# Per-gene mean of the measurements a gene has, weighted by the observation
# weights when there are any (the group mean of a weighted least-squares
# fit, as limma's lmFit gives it); NaN for a gene with none.
groupMean <- function(m, w) {
  if (is.null(w)) return(presentMeans(m))
  weightedMeans(m, w)$mean
}

# Per-gene weighted means of m with weights wt of its shape, the missing
# measurements (and missing weights) left out: the sums of weights W, the
# means, and m and wt with 0 where they were left out.
weightedMeans <- function(m, wt) {
  out <- is.na(m) | is.na(wt)
  wt[out] <- 0
  m[is.na(m)] <- 0
  W <- rowSums(wt)
  list(W = W, mean = rowSums(wt * m) / W, m0 = m, wt = wt)
}
