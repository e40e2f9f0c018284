# Per-gene means of the measurements a gene has.

# Row means over the measurements a gene has (NaN for none).
presentMeans <- function(m) if (anyNA(m)) rowMeans(m, na.rm = TRUE) else rowMeans(m)

# Per-gene mean of the measurements a gene has, weighted by the observation
# weights when there are any (the group mean of a weighted least-squares
# fit, as limma's lmFit gives it); NaN for a gene with none.
groupMean <- function(m, w) {
  if (is.null(w)) return(presentMeans(m))
  ok <- !is.na(m) & !is.na(w)
  rowSums(ifelse(ok, m * w, 0)) / rowSums(ifelse(ok, w, 0))
}
