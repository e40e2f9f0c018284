moderatedStateNames <- c("share", "sweep", "acc", "accSq", "trace", "thin",
                         "seed", "key")

# Generators: R's own (the only one of "pointwise" and "marginal") or the
# native counter-based streams, which threads can share.
generators <- c(native = 0L, R = 1L)

# Start of a chain: shares with nine tenths on the spike.
moderatedStart <- function(mod, key) {
  nComp <- nrow(mod$lik)
  K <- nComp - 1L
  list(share = c(0.9, rep(0.1 / K, K)), sweep = 0L,
       acc = matrix(0, nComp, ncol(mod$lik)), accSq = numeric(ncol(mod$lik)),
       trace = matrix(0, 0, 3), thin = 1L, seed = NULL, key = key)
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
moderatedShares <- function(fit) {
  mod <- fit$data$mod
  nGen <- length(fit$genes)
  u <- mod$use
  retained <- fit$sweeps - fit$burnIn
  ok <- retained > 0
  chainProb <- matrix(ifelse(u, NaN, NA_real_), nGen, length(fit$chains),
                      dimnames = list(fit$genes, paste0("chain", seq_along(fit$chains))))
  # The components' probabilities averaged over the chains, components by
  # genes as the chains hold them.
  q <- 0
  var <- 0
  for (k in which(ok)) {
    ch <- fit$chains[[k]]
    n <- retained[k]
    qk <- ch$acc / n
    p <- 1 - qk[1, ]
    chainProb[u, k] <- p
    q <- q + qk
    rm(qk)
    spread <- pmax(0, ch$accSq / n - p^2)
    var <- var + spread / effectiveSweeps(ch, n)
  }
  # No retained sweep: 0/0 for every usable gene; a gene the model cannot
  # use (no measurement in a group) has none at all.
  prob <- ifelse(u, NaN, NA_real_)
  names(prob) <- fit$genes
  estimates <- NULL
  if (any(ok)) {
    q <- q / sum(ok)
    prob[u] <- 1 - q[1, ]
    mcse <- rep(NA_real_, nGen)
    mcse[u] <- sqrt(var) / sum(ok)
    share <- Reduce(`+`, lapply(fit$chains[ok], `[[`, "share")) / sum(ok)
    estimates <- moderatedEstimates(mod, q, share, mcse)
  }
  list(prob = prob, chainProb = chainProb, estimates = estimates)
}

# Effective number of retained sweeps of a chain, from its trace of the
# slab share (no more than the sweeps themselves).
effectiveSweeps <- function(chain, n) {
  share <- chain$trace[, 1]
  if (length(share) < 20L || stats::var(share) == 0) return(n)
  ess <- coda::effectiveSize(coda::mcmc(share))
  max(1, min(n, ess * min(chain$thin, n / length(share))))
}
