# The set-up's native statistics against the R expressions they stand for
# (rowSums, rowMeans, sum and the group statistics of groupStats()), bit
# for bit, on any threads: matrices of genes across the threads' blocks,
# values of every magnitude, missing values, observation weights with
# missing ones, constant and empty genes.

statsCase <- function(seed, G, N, missing, weights) {
  set.seed(seed)
  s <- 10^runif(1, -6, 6)
  m <- matrix(rnorm(G * N, runif(1, -100, 100) * s, s * 10^runif(1, -3, 3)), G)
  round <- runif(length(m)) < 0.3
  m[round] <- round(m[round])
  m[2, ] <- m[2, 1]                      # a constant gene
  if (missing) {
    m[sample(length(m), length(m) %/% 4)] <- NA
    m[3, ] <- NA                         # a gene with no measurement
    m[4, ] <- c(NA, rep(m[4, 2], N - 1))  # constant past its missing first
  }
  ow <- if (weights) matrix(runif(G * N, 0.1, 3), G) else NULL
  if (weights) ow[sample(length(ow), 5)] <- NA
  list(m = m, ow = ow, w = runif(G, 0.5, 2))
}

test_that("the native row sums, squares and group statistics are R's own, on any threads", {
  ns <- asNamespace("Mirelta")
  for (case in list(list(G = 300, N = 7, missing = FALSE, weights = FALSE),
                    list(G = 129, N = 1, missing = FALSE, weights = FALSE),
                    list(G = 1000, N = 12, missing = TRUE, weights = FALSE),
                    list(G = 257, N = 5, missing = TRUE, weights = TRUE),
                    list(G = 130, N = 4, missing = FALSE, weights = TRUE))) {
    d <- statsCase(length(case), case$G, case$N, case$missing, case$weights)
    m <- d$m
    info <- paste(names(case), unlist(case), collapse = " ")
    first <- if (anyNA(m)) m[cbind(seq_len(nrow(m)), max.col(!is.na(m), ties.method = "first"))]
             else m[, 1]
    centre <- sum(rowSums(m, na.rm = TRUE)) / sum(!is.na(m))
    scale <- 1.7 * sd(m, na.rm = TRUE)
    z <- (m - centre) / scale
    ref <- ns$groupStats(z, d$w, d$ow)
    for (threads in c(1L, 3L)) {
      r <- ns$rowSummaries(m, threads)
      expect_identical(r$sum, rowSums(m, na.rm = TRUE), info = info)
      expect_identical(r$measured, rowSums(!is.na(m)), info = info)
      expect_identical(r$constant, rowSums(m != first, na.rm = TRUE) == 0, info = info)
      expect_identical(.Call(ns$mirelta_squares_about, m, centre),
                       sum((m - centre)^2, na.rm = TRUE), info = info)
      y <- m[-1, , drop = FALSE] * 2
      expect_identical(.Call(ns$mirelta_squares_about_both, m, y, centre),
                       c(sum((m - centre)^2, na.rm = TRUE), sum((y - centre)^2, na.rm = TRUE)),
                       info = info)
      g <- ns$groupStatsOf(m, centre, scale, d$w, d$ow, !anyNA(m), threads)
      for (part in c("W", "mean", "ss"))
        expect_identical(g[[part]], ref[[part]], info = paste(info, part, threads))
      expect_identical(g$n, as.double(ref$n), info = info)
    }
  }
})

test_that("the native residual cross-products are those of the unit residuals summed gene by gene, on any threads", {
  ns <- asNamespace("Mirelta")
  set.seed(8)
  # Arrays across the product tiles (64) and not a multiple of the lanes;
  # an array effect shared by the genes, and genes of every level.
  for (case in list(c(G = 300, nx = 3, ny = 4), c(G = 2500, nx = 70, ny = 61))) {
    G <- case[["G"]]
    x <- matrix(rnorm(G * case[["nx"]], 8, 2), G) + rnorm(G, 0, 3)
    y <- matrix(rnorm(G * case[["ny"]], 8, 2), G) + rnorm(G, 0, 3)
    x <- x + outer(rnorm(G), rnorm(case[["nx"]]))
    rows <- sort(sample(G, min(G, 2000)))
    R <- ns$groupResiduals(x, y, rows)
    R <- R / sqrt(rowSums(R^2))
    # crossprod(R) as the reference BLAS forms it, whatever BLAS R has:
    # each product summed in double over the genes in order.
    C <- 0
    for (l in seq_along(rows)) C <- C + outer(R[l, ], R[l, ])
    expected <- sum(C^2)
    for (threads in c(1L, 3L))
      expect_identical(.Call(ns$mirelta_residual_squares, x, y, as.integer(rows), threads),
                       expected, info = paste(G, threads))
  }
})
