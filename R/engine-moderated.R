# The moderated model's engine (see engines.R): the set-up of moderated.R,
# chains in native memory that sample each gene's component and the
# components' shares from the table of likelihoods, and the probabilities
# and estimates (moderated-estimates.R) from the chains' Rao-Blackwell sums.

# A chain's state as R keeps it, in the order the native chain reads it.
moderatedStateNames <- c("share", "sweep", "acc", "accSq", "trace", "thin",
                         "seed", "key")

# The generators of its chains, by their native code: the counter-based
# streams, which threads can share, or R's own.
generators <- c(native = 0L, R = 1L)

moderatedEngine <- function() list(
  generators = names(generators),
  keepsRecord = TRUE,
  priorFields = c("df0", "s02", "trend", "slab", "slabMin", "concentration", "nullScale",
                  "factors"),
  setup = moderatedEngineSetup,
  start = moderatedStarts,
  open = function(chain, inputs) {
    setup <- inputs$data$moderated
    .Call(mirelta_moderated_chain, setup$lik, setup$conc, setup$lambda,
          setup$generator, chain[moderatedStateNames])
  },
  chunk = threadTuner(function(held, inputs, sweeps, threads)
    .Call(mirelta_moderated_chunk, held, sweeps, inputs$burnIn, threads)),
  check = function(held, inputs) .Call(mirelta_moderated_check, held, inputs$threads),
  precision = function(held, inputs)
    chainPrecision(.Call(mirelta_moderated_progress, held, inputs$burnIn), inputs$burnIn),
  state = function(held, inputs) .Call(mirelta_moderated_state, held),
  finish = function(held) .Call(mirelta_moderated_finish, held),
  release = function(held) .Call(mirelta_moderated_release, held),
  summarise = moderatedProbs,
  exceedance = moderatedExceedance,
  setupProblems = function(fit) {
    setup <- fit$data$moderated
    nGen <- length(fit$genes)
    if (!is.list(setup) || !is.matrix(setup$lik) || !is.logical(setup$use) ||
        length(setup$use) != nGen || ncol(setup$lik) != sum(setup$use))
      sprintf("its model statistics do not match its %d genes", nGen)
    else character(0)
  },
  chainProblems = function(chain, fit)
    moderatedChainProblems(chain, fit$burnIn, fit$nIter, fit$data$moderated))

# The model shifts and scales the data itself (moderatedStats()); its set-up
# is kept with the data, as data$moderated.
moderatedEngineSetup <- function(data, prior, start, settings) {
  if (!is.null(start))
    stopArg("'start' applies to the \"pointwise\" and \"marginal\" models; the moderated model starts from its shares")
  setup <- moderatedSetup(data, prior, settings$threads)
  warnWideNull(setup, prior)
  setup$generator <- generators[[settings$rng]]
  data$moderated <- setup
  list(data = data, prior = prior, start = NULL, scale = 0L)
}

# Each chain draws from native streams of its own key; on R's generator,
# several chains draw from a stream each, one chain from the session's.
moderatedStarts <- function(made, settings) {
  chains <- settings$chains
  keys <- streamKeys(chains)
  seeds <- if (chains == 1L || settings$rng == "native") vector("list", chains)
           else chainSeeds(chains)
  lapply(seq_len(chains), function(k)
    moderatedStart(made$data$moderated, keys[[k]], seeds[[k]]))
}

# Start of a chain: shares with nine tenths on the spike, no sweep, empty
# sums and record.
moderatedStart <- function(setup, key, seed = NULL) {
  nComp <- nrow(setup$lik)
  nGen <- ncol(setup$lik)
  K <- nComp - 1L
  state <- list(c(0.9, rep(0.1 / K, K)), 0L, matrix(0, nComp, nGen), numeric(nGen),
                matrix(0, 0, 3), 1L, seed, key)
  names(state) <- moderatedStateNames
  state
}

# The key of a chain's native streams: a seed of two 32-bit halves drawn
# from the session's generator, and the chain's number.
streamKeys <- function(chains) {
  halves <- as.double(sample.int(2147483647L, 2L)) * 2 - 1
  lapply(seq_len(chains), function(k) c(halves, k - 1))
}

# --- the chains' summary --------------------------------------------------------

# Probabilities, per chain and over the chains, from the Rao-Blackwell sums:
# the slab probability averaged over a chain's retained sweeps. Its Monte
# Carlo error per chain is the spread of those per-sweep values over the
# effective number of sweeps, taken from the trace of the slab share (the
# globals drive every gene's value, so they share its autocorrelation).
moderatedProbs <- function(fit, threads = 1L) {
  setup <- fit$data$moderated
  nGen <- length(fit$genes)
  u <- setup$use
  retained <- fit$sweeps - fit$burnIn
  ok <- retained > 0
  # No retained sweep: 0/0 for every usable gene; a gene the model cannot
  # use (no measurement in a group) has none at all.
  blank <- rep(NA_real_, nGen)
  blank[u] <- NaN
  chainProb <- matrix(blank, nGen, length(fit$chains),
                      dimnames = list(fit$genes, paste0("chain", seq_along(fit$chains))))
  var <- 0
  for (k in which(ok)) {
    ch <- fit$chains[[k]]
    n <- retained[k]
    p <- 1 - componentMeans(list(ch$acc), n, spikeOnly = TRUE)
    chainProb[u, k] <- p
    spread <- pmax(0, ch$accSq / n - p^2)
    var <- var + spread / effectiveSweeps(ch, n)
    rm(p, spread)
  }
  prob <- blank
  rm(blank)
  names(prob) <- fit$genes
  estimates <- NULL
  if (any(ok)) {
    # The components' probabilities averaged over the chains, taken from
    # their sums as the estimates need them.
    accs <- lapply(fit$chains[ok], `[[`, "acc")
    spike <- componentMeans(accs, retained[ok], spikeOnly = TRUE)
    prob[u] <- 1 - spike
    mcse <- rep(NA_real_, nGen)
    mcse[u] <- sqrt(var) / sum(ok)
    rm(var)
    share <- Reduce(`+`, lapply(fit$chains[ok], `[[`, "share")) / sum(ok)
    estimates <- moderatedEstimates(setup, accs, retained[ok], share, mcse, threads)
    # The spike's probability itself, 1 - prob without the cancellation
    # that leaves a probability near 1 with 16 digits: the Bayesian FDR
    # sums it.
    estimates$NullProb <- rep(NA_real_, nGen)
    estimates$NullProb[u] <- spike
  }
  list(prob = prob, chainProb = chainProb, estimates = estimates)
}

# Effective number of retained sweeps of a chain, from its trace of the
# slab share (no more than the sweeps themselves); NA when the record is
# too short to estimate it (fewer than minTraceRows rows), and with it the
# Monte Carlo error.
minTraceRows <- 20L
effectiveSweeps <- function(chain, n) {
  share <- chain$trace[, 1]
  if (length(share) < minTraceRows) return(NA_real_)
  v <- stats::var(share)
  if (v == 0) return(n)
  ess <- traceEffectiveSize(share, v)
  max(1, min(n, ess * min(chain$thin, n / length(share))))
}

# coda::effectiveSize() of one trace x of variance v: its length times v
# over its spectral density at 0, read from the autoregression that AIC
# picks; 0 for a trace on a straight line (its residuals about the line
# have no spread). The same numbers as coda's, whose line is fitted by
# lm(): lm.fit() is the same fit without the model frame, which costs
# more than the autoregression on a record of a few hundred rows.
traceEffectiveSize <- function(x, v = stats::var(x)) {
  line <- stats::lm.fit(cbind(1, seq_along(x)), x)
  if (isTRUE(all.equal(stats::sd(line$residuals), 0))) return(0)
  a <- stats::ar(x, aic = TRUE)
  length(x) * v / (a$var.pred / (1 - sum(a$ar))^2)
}
