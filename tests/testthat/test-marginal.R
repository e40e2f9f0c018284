# The marginal effect model: the log Bayes factor of slab against spike with
# the effect integrated out, and what it does for finding shifted genes.

# log N(d; 0, sgm / w I + sgmAlfa 1 1') - log N(d; 0, sgm / w I), directly.
mvnLogRatio <- function(d, w, sgm, sgmAlfa) {
  n <- length(d)
  logDens <- function(S) {
    R <- chol(S)
    z <- backsolve(R, d, transpose = TRUE)
    -0.5 * (n * log(2 * pi) + 2 * sum(log(diag(R))) + sum(z * z))
  }
  spike <- diag(sgm / w, n)
  logDens(spike + matrix(sgmAlfa, n, n)) - logDens(spike)
}

test_that("the log Bayes factor is the ratio of the deviations' joint normal densities", {
  cases <- list(
    list(y = 1.3, w = 1, beta = 0.2, sgm = 0.5, sgmAlfa = 2),
    list(y = c(-0.4, 2.1), w = 0.3, beta = 1, sgm = 1.7, sgmAlfa = 0.05),
    list(y = c(3, 2.5, 4.1, 3.3, 2.9, 3.8, 3.6), w = 2.5, beta = 0.5,
         sgm = 0.8, sgmAlfa = 1.2),
    list(y = c(0.1, -0.2, 0.05, 0, 0.15, -0.1, 0.02), w = 1, beta = 0,
         sgm = 0.2, sgmAlfa = 10))
  for (cs in cases) {
    got <- .Call(Mirelta:::mirelta_logbf, cs$y, cs$w, cs$beta, cs$sgm, cs$sgmAlfa)
    want <- mvnLogRatio(cs$y - cs$beta, cs$w, cs$sgm, cs$sgmAlfa)
    expect_lt(abs(got - want), 1e-10,
              label = sprintf("error of the log BF for nY = %d, w = %g",
                              length(cs$y), cs$w))
  }
  expect_identical(.Call(Mirelta:::mirelta_logbf, numeric(0), 1, 0, 1, 1), 0)
})

test_that("the marginal model finds strongly shifted genes and leaves the rest low", {
  set.seed(11)
  nGen <- 200
  shifted <- seq_len(nGen) <= 6
  sd <- sqrt(1 / rgamma(nGen, 5, 0.5))
  base <- rnorm(nGen, 7, 1.5)
  x <- matrix(rnorm(nGen * 5, base, sd), nGen)
  y <- matrix(rnorm(nGen * 5, base + shifted * 8 * sd, sd), nGen)
  fit <- mirelta(x, y, nIter = 2000, model = "marginal", progress = FALSE)
  expect_true(all(fit$prob[shifted] > 0.9), label = "every shifted gene above 0.9")
  expect_lt(mean(fit$prob[!shifted]), 0.1)
  expect_identical(fit$model, "marginal")
})

test_that("a near-constant gene is left out of the variance prior, which stays that of the other genes", {
  set.seed(3)
  n <- 300
  x <- matrix(rnorm(n * 4, 8), n)
  y <- matrix(rnorm(n * 4, 8), n)
  y[1:15, ] <- y[1:15, ] + 2.5
  flat <- function(m, sd) { m[n, ] <- 5 + c(1, -1, 1, -1) * sd; m }
  fitOf <- function(x, y, model) {
    set.seed(5)
    mirelta(x, y, nIter = 2000, model = model, progress = FALSE)
  }
  for (model in c("marginal", "pointwise")) {
    without <- fitOf(x[-n, ], y[-n, ], model)
    for (sd in c(1e-12, 1e-6)) {
      expect_warning(fit <- fitOf(flat(x, sd), flat(y, sd), model),
                     "1 gene has a variance more than 1e+08 times above or below the median gene's (first \"gene300\"",
                     fixed = TRUE)
      expect_identical(fit$prior[c("aSgm", "bSgm")], without$prior[c("aSgm", "bSgm")],
                       info = paste(model, sd))
      # The marginal model's strongest gene keeps its probability (it fell
      # to 0.33 when the flat gene set the prior).
      if (model == "marginal")
        expect_gt(fit$prob[which.max(without$prob)], 0.9)
    }
  }
})

test_that("the marginal sampler agrees exactly with its plain-R reference", {
  set.seed(5)
  nGen <- 9; nX <- 3; nY <- 4
  shift <- c(2.5, -3, 1.2, rep(0, nGen - 3))
  X <- matrix(rnorm(nGen * nX, 5, 0.7), nGen)
  Y <- matrix(rnorm(nGen * nY, 5 + shift, 0.7), nGen)
  w <- c(1, 0.5, 2, 1, 1.5, 0.8, 1, 3, 0.25)
  prior <- mireltaPrior(aSgm = 1.5, bSgm = 0.3, muPi = 0.4, phiPi = 3, kRho = 2)
  start <- list(alfa = c(1, 0, -1, 0, 0.5, 0, 0, 0, 0.2), beta = rowMeans(X),
                sgmAlfa = 0.8, rho = 0.35)
  for (cfg in list(c(nIter = 60, burnIn = 0), c(nIter = 45, burnIn = 17))) {
    set.seed(99)
    want <- referenceGibbs(nGen, nX, nY, cfg[["nIter"]], w, X, Y, start$alfa,
                           start$beta, start$sgmAlfa, prior$aSgm, prior$bSgm,
                           start$rho, prior$muPi, prior$phiPi, prior$kRho,
                           cfg[["burnIn"]], model = "marginal")
    seedWant <- .Random.seed
    set.seed(99)
    fit <- mirelta(X, Y, weights = w, nIter = cfg[["nIter"]],
                   burnIn = cfg[["burnIn"]], prior = prior, start = start,
                   model = "marginal", progress = FALSE)
    expect_identical(unname(fit$prob), want)
    expect_identical(.Random.seed, seedWant)
    expect_true(any(want > 0 & want < 1), label = "some genes flip between spike and slab")
  }
})
