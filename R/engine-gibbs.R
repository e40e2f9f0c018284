# The engine of the "pointwise" and "marginal" models (see engines.R): the
# sweep of the native entry Gibbs, run chunk by chunk with the effect
# model's code, on the data at a power-of-two scale; the prior constants and
# start values the data set; the probabilities from the count of each gene's
# retained sweeps in the slab.

# The effect models' codes in the native chunk.
effectModels <- c(pointwise = 0L, marginal = 1L)

gibbsEngine <- function(model) {
  code <- effectModels[[model]]
  list(
    generators = "R",
    keepsRecord = FALSE,
    priorFields = c("aSgm", "bSgm", "muPi", "phiPi", "kRho"),
    setup = gibbsSetup,
    start = gibbsStarts,
    # The chains run on the data, prior and state at the fit's scale and
    # hand their states back on the user's.
    open = function(chain, inputs) {
      k <- inputs$scale
      .Call(mirelta_chain, timesPow2(inputs$data$x, k), timesPow2(inputs$data$y, k),
            scaleState(chain, k))
    },
    chunk = function(held, inputs, sweeps)
      .Call(mirelta_chunk, held, inputs$data$w,
            priorVector(scalePrior(inputs$prior, inputs$scale)), sweeps,
            inputs$burnIn, code),
    check = function(held, inputs) nonFiniteParts(.Call(mirelta_chain_state, held)),
    state = function(held, inputs)
      scaleState(.Call(mirelta_chain_state, held), -inputs$scale),
    release = function(held) .Call(mirelta_chain_release, held),
    summarise = function(fit, threads) countProbs(fit),
    exceedance = NULL,
    setupProblems = function(fit) character(0),
    chainProblems = function(chain, fit)
      countChainProblems(chain, fit$burnIn, fit$nIter, nrow(fit$data$x)))
}

# The prior and the default start are set from the data on the scale the
# chains run on, and kept on the user's.
gibbsSetup <- function(data, prior, start, settings) {
  if (!is.null(data$design))
    stopArg("the \"pointwise\" and \"marginal\" models compare two groups; a design with other coefficients needs the default model (model = \"moderated\")")
  nGen <- nrow(data$x)
  scale <- runScale(data$x, data$y)
  scaled <- scaleData(data, scale)
  prior <- scalePrior(resolvePrior(scalePrior(prior, scale), scaled), -scale)
  if (prior$kRho >= nGen)
    stopArg("'prior$kRho' (%g) must be below the number of genes (%d)",
            prior$kRho, nGen)
  given <- start
  start <- mireltaStart(start, data, prior)
  if (scale != 0L) {
    defaults <- scaleState(mireltaStart(NULL, scaled, scalePrior(prior, scale)), -scale)
    fill <- setdiff(names(defaults), names(given))
    start[fill] <- defaults[fill]
  }
  list(data = data, prior = prior, start = start, scale = scale)
}

# Every chain starts from the start values; several chains each draw from
# a stream of their own, one chain from the session's.
gibbsStarts <- function(made, settings) {
  start <- made$start
  state <- list(alfa = start$alfa, beta = start$beta, sgmAlfa = start$sgmAlfa,
                rho = start$rho, sweep = 0L, count = integer(nrow(made$data$x)),
                seed = NULL)
  seeds <- if (settings$chains == 1L) list(NULL) else chainSeeds(settings$chains)
  lapply(seeds, function(seed) {
    state["seed"] <- list(seed)
    state
  })
}

# The probabilities from the counts: per chain count / retained sweeps, and
# their mean over the chains that retained any sweep.
countProbs <- function(fit) {
  sweeps <- vapply(fit$chains, function(ch) ch$sweep, 0L)
  retained <- sweeps - fit$burnIn
  nGen <- length(fit$genes)
  chainProb <- vapply(seq_along(fit$chains), function(k) {
    if (retained[k] > 0) fit$chains[[k]]$count / retained[k]
    else rep(NaN, nGen)
  }, numeric(nGen))
  chainProb <- matrix(chainProb, nrow = nGen,
                      dimnames = list(fit$genes, paste0("chain", seq_along(fit$chains))))
  ok <- retained > 0
  prob <- if (any(ok)) rowMeans(chainProb[, ok, drop = FALSE]) else rep(NaN, nGen)
  names(prob) <- fit$genes
  list(prob = prob, chainProb = chainProb, estimates = NULL)
}

# --- the data's scale ----------------------------------------------------------

# Data of ordinary magnitude run as given. Others run multiplied by 2^k,
# with k bringing their largest magnitude near 1, so that no square or
# sum of squares overflows or underflows. Multiplying by a power of two is
# exact, and the model is equivariant under it when the variances (and so
# the variance prior's rate) scale with its square; the chains' states are
# kept on the user's scale and converted exactly at each run.
runScale <- function(x, y) {
  m <- max(abs(x), abs(y))
  if (!is.finite(m) || m == 0 || (m >= 2^-20 && m <= 2^40)) return(0L)
  as.integer(max(-1000, min(1000, -floor(log2(m)))))
}

# Multiplies by 2^k in two exact steps, so that 2^k itself never overflows.
timesPow2 <- function(v, k) if (k == 0L) v else v * 2^(k %/% 2L) * 2^(k - k %/% 2L)

scaleData <- function(data, k) {
  if (k == 0L) return(data)
  data$x <- timesPow2(data$x, k)
  data$y <- timesPow2(data$y, k)
  data
}

scalePrior <- function(prior, k) {
  if (k != 0L && !is.null(prior$bSgm)) prior$bSgm <- timesPow2(prior$bSgm, 2L * k)
  prior
}

# The fields of a chain's state that carry the data's unit: measurements'
# unit (k) or its square (2k). Other fields are left as they are.
stateUnits <- c(alfa = 1L, beta = 1L, sgmAlfa = 2L)
scaleState <- function(state, k) {
  if (k == 0L) return(state)
  for (name in intersect(names(stateUnits), names(state)))
    state[[name]] <- timesPow2(state[[name]], stateUnits[[name]] * k)
  state
}

# --- the prior ------------------------------------------------------------------

# Default share of genes expected to be shifted: kRho / genes.
defaultShare <- 0.1

# Sets what the prior leaves to the data. The variance prior is the scaled
# inverse chi-square that best fits the genes' pooled within-group
# variances s2 (df = nX + nY - 2) by moments of log s2, as in an empirical
# Bayes moderation of variances: sigma^2 ~ IG(d0 / 2, d0 s0^2 / 2). (The
# moderated model fits the same law another way, by a robust maximum
# likelihood with a trend in the mean level, fitVariancePrior(); the two
# give different constants, and each model's results are defined by its
# own.)
resolvePrior <- function(prior, data) {
  nGen <- nrow(data$x)
  if (is.null(prior$kRho)) prior$kRho <- defaultShare * nGen
  if (is.null(prior$aSgm) || is.null(prior$bSgm)) {
    fit <- varianceMoments(data$x, data$y)
    warnOutlyingVariance(fit$outlying, data$genes)
    if (is.null(prior$aSgm)) prior$aSgm <- fit$d0 / 2
    if (is.null(prior$bSgm)) prior$bSgm <- fit$d0 * fit$s02 / 2
  }
  prior
}

# The variance prior by moments of the genes' log variances, as limma's
# fitFDist; genes of zero variance, and those far beyond the others'
# (outlyingVariance: "outlying" in the result), are left out.
varianceMoments <- function(x, y) {
  df <- ncol(x) + ncol(y) - 2
  fallback <- list(d0 = 2, s02 = 1, outlying = rep(FALSE, nrow(x)))
  if (df < 1) return(fallback)
  ssq <- function(m) rowSums((m - rowMeans(m))^2)
  s2 <- (ssq(x) + ssq(y)) / df
  outlying <- outlyingVariance(s2)
  fallback$outlying <- outlying
  s2 <- s2[is.finite(s2) & s2 > 0 & !outlying]
  if (length(s2) < 2) return(fallback)
  e <- log(s2) - digamma(df / 2) + log(df / 2)
  emean <- mean(e)
  evar <- stats::var(e) - trigamma(df / 2)
  d0 <- if (evar > 0) 2 * trigammaInverse(evar) else Inf
  d0 <- min(d0, 1e4)
  s02 <- exp(emean + digamma(d0 / 2) - log(d0 / 2))
  list(d0 = d0, s02 = s02, outlying = outlying)
}

# The y with trigamma(y) = x, by Newton's method on 1 / trigamma.
trigammaInverse <- function(x) {
  if (x > 1e7) return(1 / sqrt(x))
  if (x < 1e-6) return(1 / x)
  y <- 0.5 + 1 / x
  for (i in 1:50) {
    tri <- trigamma(y)
    dif <- tri * (1 - tri / x) / psigamma(y, 2)
    y <- y + dif
    if (-dif / y < 1e-8) break
  }
  y
}

# The constants in the order the native chunk takes them.
priorVector <- function(prior)
  c(prior$aSgm, prior$bSgm, prior$muPi, prior$phiPi, prior$kRho)
