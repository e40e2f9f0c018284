# Latent array factors: genes moved together by effects of the arrays.

# G genes on nx + ny arrays; `load` sd of the genes' loadings on one array
# factor whose values are `fx` on x's arrays and `fy` on y's; a tenth of the
# genes shifted by `shift` (the first G / 10).
factorData <- function(G = 3000, nx = 5, ny = 5, load = 1, fx = NULL, fy = NULL,
                       shift = 0, seed = 1) {
  set.seed(seed)
  f <- c(if (is.null(fx)) rnorm(nx) else fx, if (is.null(fy)) rnorm(ny) else fy)
  gam <- rnorm(G, sd = load)
  m <- matrix(rnorm(G * (nx + ny)), G) + gam %o% f + rnorm(G, 8)
  shifted <- seq_len(G) <= G / 10
  m[shifted, nx + seq_len(ny)] <- m[shifted, nx + seq_len(ny)] + shift
  rownames(m) <- sprintf("g%d", seq_len(G))
  list(x = m[, seq_len(nx)], y = m[, nx + seq_len(ny)], shifted = shifted)
}

statsOf <- function(x, y, factors, weights = NULL, wx = NULL, wy = NULL) {
  d <- Mirelta:::mireltaData(x, y, NULL)
  d$w <- Mirelta:::checkWeights(weights, nrow(x))
  d$wx <- wx; d$wy <- wy
  list(data = d, st = Mirelta:::moderatedStats(d, factors))
}

test_that("the statistics net of the factors are each gene's least squares on baseline, group and factors", {
  fd <- factorData(G = 1500, nx = 4, ny = 5)
  x <- fd$x; y <- fd$y
  x[3, 2] <- NA; y[7, 1] <- NA            # fitted one by one
  wx <- matrix(runif(length(x), 0.5, 2), nrow(x)); wy <- matrix(runif(length(y), 0.5, 2), nrow(y))
  cases <- list(plain = list(), missing = list(x = x, y = y),
                geneWeights = list(weights = runif(nrow(x), 0.5, 3)),
                observationWeights = list(wx = wx, wy = wy))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    xx <- if (is.null(cs$x)) fd$x else cs$x
    yy <- if (is.null(cs$y)) fd$y else cs$y
    s <- statsOf(xx, yy, 2, cs$weights, cs$wx, cs$wy)
    st <- s$st
    expect_equal(st$factors$r, 2L, info = nm)
    F <- st$factors$F
    M <- cbind(1, rep(0:1, c(ncol(xx), ncol(yy))), F)
    w <- s$data$w / exp(mean(log(s$data$w)))
    for (i in c(1, 3, 7, 200)) {
      z <- (c(xx[i, ], yy[i, ]) - st$centre) / st$scale
      ow <- w[i] * c(if (is.null(cs$wx)) rep(1, ncol(xx)) else cs$wx[i, ],
                     if (is.null(cs$wy)) rep(1, ncol(yy)) else cs$wy[i, ])
      ok <- !is.na(z)
      fit <- lm.wfit(M[ok, ], z[ok], ow[ok])
      info <- sprintf("%s, gene %d", nm, i)
      expect_equal(st$d[i], unname(fit$coefficients[2]), tolerance = 1e-10, info = info)
      expect_equal(st$S[i], sum(ow[ok] * fit$residuals^2), tolerance = 1e-10, info = info)
      expect_equal(st$nu[i], sum(ok) - 2 - 2, info = info)
      expect_equal(st$v[i], chol2inv(qr.R(fit$qr))[2, 2], tolerance = 1e-10, info = info)
    }
  }
  # Weights are relative precisions, with factors as without.
  a <- statsOf(fd$x, fd$y, "auto", rep(2, nrow(fd$x)))$st
  b <- statsOf(fd$x, fd$y, "auto", rep(20, nrow(fd$x)))$st
  expect_equal(a$d / sqrt(a$S / a$nu * a$v), b$d / sqrt(b$S / b$nu * b$v), tolerance = 1e-12)
})

test_that("a factor that fell unevenly between the groups is taken out of the genes' differences", {
  # The factor's values differ between the groups by chance as much as a
  # 5 + 5 split can make them: unshifted genes with large loadings look
  # shifted unless the factor is removed.
  fd <- factorData(G = 4000, load = 1.5, fx = c(-1.2, -0.4, -0.9, 0.3, -1.4),
                   fy = c(0.9, 1.3, -0.2, 1.1, 0.6), shift = 2.5, seed = 3)
  plain <- statsOf(fd$x, fd$y, 0)$st
  auto <- statsOf(fd$x, fd$y, "auto")$st
  expect_equal(auto$factors$r, 1L)
  expect_false(auto$factors$aligned)
  null <- !fd$shifted
  tPlain <- plain$d / sqrt(plain$S / plain$nu * plain$v)
  tAuto <- auto$d / sqrt(auto$S / auto$nu * auto$v)
  # The t law's variance on 8 and 7 degrees of freedom: 4/3 and 7/5.
  expect_gt(var(tPlain[null]), 2 * 4 / 3)
  expect_lt(abs(var(tAuto[null]) / (7 / 5) - 1), 0.15)
  # And the calls, read against the t law: with the factor removed, few
  # unshifted genes among them. The default null, read from the data,
  # makes far fewer false calls than the t law without removing it.
  calls <- function(factors, nullScale = 1) {
    set.seed(5)
    f <- suppressWarnings(mirelta(fd$x, fd$y, nIter = 1000, threads = 1, progress = FALSE,
                                  prior = mireltaPrior(factors = factors, nullScale = nullScale)))
    tab <- topGenes(f, Inf)
    called <- rownames(tab)[tab$BFDR <= 0.05]
    false <- sum(!called %in% rownames(fd$x)[fd$shifted])
    list(fit = f, fdp = false / max(1, length(called)), false = false, n = length(called))
  }
  with0 <- calls(0)
  withAuto <- calls("auto")
  expect_gt(with0$fdp, 0.2)
  expect_lt(withAuto$fdp, 0.08)
  expect_gt(withAuto$n, 60)
  expect_lt(calls(0, "mixture")$false, with0$false / 4)
  out <- capture.output(summary(withAuto$fit))
  expect_true(any(grepl("1 latent array factor removed", out, fixed = TRUE)))
})

test_that("without shared effects, or with a factor aligned with the groups, \"auto\" removes none", {
  d <- moderatedData(3000, 4, 4, shift = 2, seed = 2)
  set.seed(1)
  a <- mirelta(d$x, d$y, nIter = 200, threads = 1, progress = FALSE,
               prior = mireltaPrior(factors = "auto"))
  set.seed(1)
  b <- mirelta(d$x, d$y, nIter = 200, threads = 1, progress = FALSE)
  expect_equal(a$data$moderated$factors, 0L)
  expect_identical(a$prob, b$prob)
  # A batch that is the groups themselves: far beyond chance.
  fd <- factorData(G = 3000, load = 1.5, fx = rep(-1, 5) + rnorm(5, sd = 0.3),
                   fy = rep(1, 5) + rnorm(5, sd = 0.3), seed = 4)
  st <- statsOf(fd$x, fd$y, "auto")$st
  expect_equal(st$factors$r, 0L)
  expect_true(st$factors$aligned)
  set.seed(2)
  f <- mirelta(fd$x, fd$y, nIter = 200, threads = 1, progress = FALSE,
               prior = mireltaPrior(factors = "auto"))
  expect_true(any(grepl("none removed: the arrays' factors fall between the groups far beyond chance",
                        capture.output(summary(f)), fixed = TRUE)))
  # Given as a number, they are removed all the same.
  expect_equal(statsOf(fd$x, fd$y, 1)$st$factors$r, 1L)
})

test_that("the number of factors is checked against the prior's rules and the arrays", {
  for (bad in list(-1, 1.5, "some", c(1, 2), NA))
    expect_error(mireltaPrior(factors = bad), "'factors' must be \"auto\" or one whole number")
  expect_identical(mireltaPrior(factors = 2)$factors, 2L)
  fd <- factorData(G = 500, nx = 3, ny = 3)
  expect_error(statsOf(fd$x, fd$y, 4), "at most 3 with 3 \\+ 3 arrays")
  small <- factorData(G = 50, nx = 3, ny = 3)
  expect_error(statsOf(small$x, small$y, 1), "'factors' needs at least 100 genes")
  expect_equal(statsOf(small$x, small$y, "auto")$st$factors$r, 0L)
  expect_output(print(mireltaPrior(factors = 2)), "2 latent array factors removed")
})
