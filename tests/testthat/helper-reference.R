# Plain-R reference for the Gibbs sampler behind .C("Gibbs", ...).
#
# Every draw goes through R's own rgamma, rbeta, rnorm and runif, one value
# per call and in the same order as the native sampler, so that the same
# seed gives bit-identical results. For that, every formula is written with
# the same grouping as the model's update rules and evaluated left to right,
# squares are x * x, and every sum is an explicit loop in index order (R's
# sum() accumulates in extended precision and would round differently).
#
# The one-gene and all-gene draws are kept as separate functions so that
# tests of the individual native draws can reuse them.
#
# `tally`, where a function takes it, is NULL or an environment in which the
# branches taken by the probabilistic choices are counted; tests use it to
# show that a fixture really exercises both sides of every choice.

# --- small pieces -----------------------------------------------------------

# n / 2 in integer division, truncated toward zero (C semantics, also for
# negative n, where R's %/% would round down).
refHalf <- function(n) {
  n <- as.integer(n)
  if (n >= 0L) n %/% 2L else -((-n) %/% 2L)
}

# A value counts as zero when it compares equal to 0.0: -0.0 is zero, NaN
# and NA are not.
refIsZero <- function(x) !is.na(x) && x == 0

# p > u, false when p is not a number.
refChooses <- function(p, u) isTRUE(p > u)

refBump <- function(tally, name) {
  if (!is.null(tally)) {
    tally[[name]] <- if (is.null(tally[[name]])) 1 else tally[[name]] + 1
  }
  invisible(NULL)
}

# The native code draws silently; R warns "NAs produced" when a draw comes
# out as NaN, and sqrt/log warn on negative arguments. Those warnings are
# expected here and carry no information, so they are muffled per call.
refGamma <- function(shape, scale) suppressWarnings(stats::rgamma(1, shape, scale = scale))
refBeta <- function(a, b) suppressWarnings(stats::rbeta(1, a, b))
refNorm <- function(mean, sd) suppressWarnings(stats::rnorm(1, mean, sd))
refUnif <- function() suppressWarnings(stats::runif(1, 0, 1))
refLogDens <- function(x, sd) suppressWarnings(stats::dnorm(x, 0, sd, log = TRUE))
refSqrt <- function(x) suppressWarnings(sqrt(x))
refLog <- function(x) suppressWarnings(log(x))

# Row i of a gene-by-measurement matrix, or nothing when there are no
# measurements (the native code does not read the row then).
refRow <- function(rows, i, n) if (n > 0) rows[i, ] else numeric(0)

# --- variance draws -----------------------------------------------------------

# One gene's observation variance in one group: 1 / gamma with
# shape aSgm + n %/% 2 and scale 1 / (bSgm + wi * SS * 0.5).
refSgmYAux <- function(n, wi, row, mui, bSgm, aSgm) {
  SS <- 0
  if (n > 0) {
    for (j in seq_len(n)) {
      d <- row[j] - mui
      SS <- SS + d * d
    }
  }
  shape <- aSgm + refHalf(n)
  scale <- 1 / (bSgm + wi * SS * 0.5)
  1 / refGamma(shape, scale)
}

refSgmYFun <- function(nGen, n, w, rows, mu, bSgm, aSgm) {
  out <- numeric(max(nGen, 0))
  for (i in seq_len(max(nGen, 0))) {
    out[i] <- refSgmYAux(n, w[i], refRow(rows, i, n), mu[i], bSgm, aSgm)
  }
  out
}

# The effect variance from all genes' effects: shape nGen %/% 2 + aSgm,
# scale 1 / (bSgm + 0.5 * SS); no weight, no mean.
# The marginal model counts only the genes whose effect is not zero.
refSgmAlfaFun <- function(nGen, alfa, aSgm, bSgm, model = "pointwise") {
  SS <- 0
  for (j in seq_len(max(nGen, 0))) SS <- SS + alfa[j] * alfa[j]
  counted <- nGen
  if (model == "marginal") {
    counted <- 0
    for (j in seq_len(max(nGen, 0))) if (!refIsZero(alfa[j])) counted <- counted + 1
  }
  shape <- refHalf(counted) + aSgm
  1 / refGamma(shape, 1 / (bSgm + 0.5 * SS))
}

# --- baseline draws -----------------------------------------------------------

refBetaAux <- function(nX, nY, wi, xRow, yRow, alfai, sgmXi, sgmYi) {
  SX <- 0
  if (nX > 0) for (j in seq_len(nX)) SX <- SX + xRow[j]
  xTerm <- SX / sgmXi
  SY <- 0
  if (nY > 0) for (j in seq_len(nY)) SY <- SY + (yRow[j] - alfai)
  P <- wi * as.double(nX) / sgmXi + wi * as.double(nY) / sgmYi
  V <- 1 / P
  sd <- refSqrt(V)
  mean <- wi * V * (SY / sgmYi + xTerm)
  refNorm(mean, sd)
}

refBetaFun <- function(nGen, nX, nY, xRows, yRows, w, alfa, sgmX, sgmY) {
  out <- numeric(max(nGen, 0))
  for (i in seq_len(max(nGen, 0))) {
    out[i] <- refBetaAux(nX, nY, w[i], refRow(xRows, i, nX), refRow(yRows, i, nY),
                         alfa[i], sgmX[i], sgmY[i])
  }
  out
}

# --- effect draws ---------------------------------------------------------------

# The marginal model's log Bayes factor: the deviations' likelihood with the
# slab effect integrated out, over the spike's.
refLogBFMarginal <- function(nY, wi, sumDev, sgmYi, sgmAlfa) {
  if (nY <= 0) return(0)
  postVar <- 1 / (wi * as.double(nY) / sgmYi + 1 / sgmAlfa)
  postMean <- wi * sumDev * postVar / sgmYi
  0.5 * refLog(postVar / sgmAlfa) + 0.5 * (postMean * postMean) / postVar
}

# Spike (exactly 0) or slab (one normal draw), chosen by one uniform draw
# that is made whatever the inclusion probability is.
refAlfaAux <- function(nY, wi, yRow, betai, sgmYi, sgmAlfa, rho, muPi, tally = NULL,
                       model = "pointwise") {
  sdSlab <- refSqrt(sgmAlfa + sgmYi / wi)
  sdSpike <- refSqrt(sgmYi / wi)
  sumDev <- 0
  logLikSlab <- 0
  logLikSpike <- 0
  if (nY > 0) {
    for (j in seq_len(nY)) {
      d <- yRow[j] - betai
      logLikSlab <- logLikSlab + refLogDens(d, sdSlab)
      logLikSpike <- logLikSpike + refLogDens(d, sdSpike)
      sumDev <- sumDev + d
    }
  }
  priorIncl <- rho * muPi
  logBF <- if (model == "marginal") refLogBFMarginal(nY, wi, sumDev, sgmYi, sgmAlfa)
           else (logLikSlab - logLikSpike)
  logOdds <- refLog(priorIncl / (1 - priorIncl)) + logBF
  if (isTRUE(logOdds > 600)) {
    inclProb <- 1
    refBump(tally, "oddsHigh")
  } else if (isTRUE(logOdds < -600)) {
    inclProb <- 0
    refBump(tally, "oddsLow")
  } else {
    inclProb <- exp(logOdds) / (exp(logOdds) + 1)
    refBump(tally, if (is.na(logOdds)) "oddsNaN" else "oddsFormula")
  }
  u <- refUnif()
  if (refChooses(inclProb, u)) {
    refBump(tally, "slab")
    postVar <- 1 / (wi * as.double(nY) / sgmYi + 1 / sgmAlfa)
    postMean <- wi * sumDev * postVar / sgmYi
    r <- refNorm(postMean, refSqrt(postVar))
    if (is.na(r)) refBump(tally, "slabNaN")
    return(r)
  }
  refBump(tally, "spike")
  0
}

refAlfaFun <- function(nGen, nY, yRows, w, beta, sgmY, sgmAlfa, rho, muPi, tally = NULL,
                       model = "pointwise") {
  out <- numeric(max(nGen, 0))
  for (i in seq_len(max(nGen, 0))) {
    out[i] <- refAlfaAux(nY, w[i], refRow(yRows, i, nY), beta[i], sgmY[i],
                         sgmAlfa, rho, muPi, tally, model)
  }
  out
}

# --- inclusion draws ------------------------------------------------------------

refPiFun <- function(nGen, alfa, rho, phiPi, muPi, tally = NULL) {
  shape1 <- phiPi * muPi
  shape2 <- phiPi * (1 - muPi)
  out <- numeric(max(nGen, 0))
  for (i in seq_len(max(nGen, 0))) {
    out[i] <- 0
    if (refIsZero(alfa[i])) {
      nonzeroOdds <- (1 - muPi) * rho / (1 - rho)
      u <- refUnif()
      nonzeroProb <- nonzeroOdds / (nonzeroOdds + 1)
      if (refChooses(nonzeroProb, u)) {
        refBump(tally, "piDrawnWithoutEffect")
        out[i] <- refBeta(shape1, shape2 + 1)
      } else {
        refBump(tally, if (is.na(nonzeroProb)) "piProbNaN" else "piZero")
      }
    } else {
      refBump(tally, "piDrawnWithEffect")
      out[i] <- refBeta(shape1 + 1, shape2)
    }
  }
  out
}

refRhoFun <- function(nGen, pi, phiRho, muRho) {
  zeroCount <- 0
  for (i in seq_len(max(nGen, 0))) if (refIsZero(pi[i])) zeroCount <- zeroCount + 1
  nonzeroCount <- as.double(nGen) - zeroCount
  refBeta(nonzeroCount + muRho * phiRho,
          (1 - muRho) * phiRho + (as.double(nGen) - nonzeroCount))
}

# --- the sampler ------------------------------------------------------------------

# Arguments as .C("Gibbs", ...) takes them (X and Y column-major, nGen rows).
# Returns probAlfa: per gene, the share of the retained sweeps in which its
# effect was non-zero. Sweeps from trunc(burnIn) on are retained and the
# count is divided by their number; when none is retained every share is NaN.
referenceGibbs <- function(nGen, nX, nY, nIter, w, X, Y, alfa, beta, sgmAlfa,
                           aSgm, bSgm, rho, muPi, phiPi, kRho, burnIn,
                           tally = NULL, model = "pointwise") {
  intMax <- .Machine$integer.max
  if (nGen < 0 || nX < 0 || nY < 0 || nIter < 0) stop("negative count")
  if (as.double(nGen) * nX > intMax || as.double(nGen) * nY > intMax ||
      as.double(nGen) * nIter > intMax) {
    stop("element count beyond the integer range")
  }
  if (is.na(burnIn) || burnIn < 0 || burnIn > intMax) stop("invalid burnIn")

  nGen <- as.integer(nGen); nX <- as.integer(nX); nY <- as.integer(nY)
  nIter <- as.integer(nIter)
  w <- as.double(w)
  xRows <- matrix(as.double(X)[seq_len(nGen * nX)], nGen, nX)
  yRows <- matrix(as.double(Y)[seq_len(nGen * nY)], nGen, nY)
  muRho <- kRho / as.double(nGen)

  betaCur <- as.double(beta)[seq_len(nGen)]
  alfaCur <- as.double(alfa)[seq_len(nGen)]
  muY <- numeric(nGen)
  for (i in seq_len(nGen)) muY[i] <- alfaCur[i] + betaCur[i]

  chain <- matrix(0, nGen, nIter)
  for (s in seq_len(nIter)) {
    sgmX <- refSgmYFun(nGen, nX, w, xRows, betaCur, bSgm, aSgm)
    sgmY <- refSgmYFun(nGen, nY, w, yRows, muY, bSgm, aSgm)
    betaCur <- refBetaFun(nGen, nX, nY, xRows, yRows, w, alfaCur, sgmX, sgmY)
    alfaCur <- refAlfaFun(nGen, nY, yRows, w, betaCur, sgmY, sgmAlfa, rho, muPi, tally,
                          model)
    pi <- refPiFun(nGen, alfaCur, rho, phiPi, muPi, tally)
    sgmAlfa <- refSgmAlfaFun(nGen, alfaCur, aSgm, bSgm, model)
    rho <- refRhoFun(nGen, pi, as.double(nGen), muRho)
    for (i in seq_len(nGen)) {
      chain[i, s] <- alfaCur[i]
      muY[i] <- betaCur[i] + alfaCur[i]
    }
  }

  first <- trunc(burnIn)
  probAlfa <- numeric(nGen)
  for (i in seq_len(nGen)) {
    if (first >= nIter) {
      probAlfa[i] <- NaN
    } else {
      count <- 0
      for (s in seq.int(first + 1, nIter)) {
        if (!refIsZero(chain[i, s])) count <- count + 1
      }
      probAlfa[i] <- count / (nIter - first)
    }
  }
  probAlfa
}
