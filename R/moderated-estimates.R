# The moderated model's estimates: each gene's effect posterior given its
# averaged component probabilities, the model-averaged shift, its credible
# interval and the local false sign rate, on the user's scale. `setup` is
# the model's set-up (moderatedSetup()).

# Posterior of each usable gene's effect given its averaged component
# probabilities q (genes by components): a point mass q_0 at 0 and, per slab
# component, for the normal slab a scaled t with D + 1 degrees of freedom
# around d lambda vbar / (v + lambda vbar); for the moment slab the scaled t
# with D + 3 degrees of freedom around the same point reweighted by alfa^2
# (the weight 1 / sigma^2 of the moment prior adds two degrees of freedom).
# `mean` and `sd` are the t laws' locations and scales, `effect` each
# component's posterior mean of the effect (natively, componentPosterior()
# in moderated_estimates.h). `rows` says which of the usable genes the rows
# of q are, `at` which genes of all.
effectPosterior <- function(setup, q, rows = seq_len(nrow(q)), at = which(setup$use)[rows]) {
  family <- posteriorFamily(setup)
  parts <- .Call(mirelta_effect_posterior, setup$d[at], setup$v[at], setup$D[at],
                 setup$s2post[at], slabVariances(setup), family)
  list(q0 = q[, 1], q = q[, -1, drop = FALSE], mean = parts$mean, sd = parts$sd,
       df = parts$df, family = family, effect = parts$effect)
}

# The slab components' variance factors of sigma^2 (lambda_k vbar) and the
# native code of the slab family (1 the moment slab, 0 the normal), as the
# effect posterior takes them.
slabVariances <- function(setup) setup$lambda[-1] * setup$vbar
posteriorFamily <- function(setup) if (identical(setup$family, 1L)) 1L else 0L

# Quantiles `prob` of every gene's mixture (native: Halley steps inside a
# bisection bracket, exactly 0 where the spike's mass holds the quantile),
# a vector for one probability, else genes by probabilities with each
# gene's distribution function at 0, F(0), in attribute "cdfAtZero". The
# genes go to `threads` threads; the numbers do not depend on their count.
mixtureQuantile <- function(post, prob, threads = 1L) {
  out <- .Call(mirelta_mixture_quantile, as.double(post$q0), post$q, post$mean,
               post$sd, as.double(post$df), post$family, as.double(prob),
               as.integer(threads))
  if (length(prob) == 1L) out[, 1] else out
}

# Genes a block of the exceedance (below) takes: its temporaries (a few
# dozen vectors and genes by components matrices) stay a few MB whatever
# the number of genes, and the blocks' calls cost little beside their genes.
estimateBlock <- 2048L

# The components' probabilities of `count` usable genes from the `first`,
# averaged over the chains whose Rao-Blackwell sums `accs` holds (a list of
# their acc) over their `retained` sweeps: genes by components, natively,
# as (acc_1 / retained_1 + ...) / length(accs) would give them, without
# the components by genes temporaries of those sums; with `spikeOnly` the
# spike's probability alone.
componentMeans <- function(accs, retained, first = 1L, count = ncol(accs[[1L]]),
                           spikeOnly = FALSE)
  .Call(mirelta_component_means, accs, as.double(retained), as.integer(first),
        as.integer(count), isTRUE(spikeOnly))

# Per-gene estimates on the user's scale: the model-averaged shift, its 95%
# credible interval, the local false sign rate and the log odds of a shift
# (at the chains' last shares, for ranking where probabilities reach 1).
# Natively, on `threads` threads, gene by gene (geneEstimates() in
# moderated_estimates.h): each usable gene's component probabilities
# averaged over the chains (from their Rao-Blackwell sums accs over their
# retained sweeps, as componentMeans() gives them), its effect posterior
# (effectPosterior()), the mixture's mean and 2.5% and 97.5% points
# (mixtureQuantile()), P(alfa < 0) and P(alfa > 0) below and above the
# spike for the false sign rate, and the log odds from the log Bayes
# factors; no genes by components temporary.
moderatedEstimates <- function(setup, accs, retained, share, mcse, threads = 1L) {
  n <- length(setup$use)
  u <- setup$use
  est <- .Call(mirelta_moderated_estimates, accs, as.double(retained), setup$d[u],
               setup$v[u], setup$D[u], setup$s2post[u], slabVariances(setup),
               posteriorFamily(setup), setup$logBF, log(share),
               as.integer(threads))
  column <- function(j, scale = 1) {
    out <- rep(NA_real_, n)
    out[u] <- scale * est[, j]
    out
  }
  s <- setup$scale
  data.frame(Shift = column(1L, s), CI.L = column(2L, s), CI.R = column(3L, s),
             LFSR = column(4L), MCSE = mcse, LogOdds = column(5L))
}

# --- a fold-change threshold -------------------------------------------------------

# Each gene's posterior probability that its effect exceeds lfc in absolute
# value (on the user's scale): the slab components' mass beyond +-lfc,
# weighted by the gene's component probabilities averaged over the chains'
# retained sweeps (a Rao-Blackwell average, as the probability of a shift
# is); NaN for a usable gene before any retained sweep, NA for a gene the
# model cannot use.
moderatedExceedance <- function(fit, lfc, threads = 1L, block = estimateBlock) {
  setup <- fit$data$moderated
  out <- ifelse(setup$use, NaN, NA_real_)
  retained <- fit$sweeps - fit$burnIn
  ok <- which(retained > 0)
  if (!length(ok)) return(out)
  accs <- lapply(fit$chains[ok], `[[`, "acc")
  a <- lfc / setup$scale
  usable <- which(setup$use)
  for (first in seq.int(1L, by = block, length.out = ceiling(length(usable) / block))) {
    rows <- first:min(length(usable), first + block - 1L)
    post <- effectPosterior(setup, componentMeans(accs, retained[ok], first, length(rows)),
                            rows, usable[rows])
    beyond <- componentTails(post, a)
    out[usable[rows]] <- pmin(1, rowSums(post$q * beyond))
  }
  out
}

# P(|alfa| > a) under each slab component of each gene's posterior (genes
# by components): for the moment slab's law alfa^2 f(alfa) / E(alfa^2) by
# its distribution function (moderated_estimates.h), else the t law's two
# tails.
componentTails <- function(post, a) {
  df <- post$df
  upper <- (a - post$mean) / post$sd
  lower <- (-a - post$mean) / post$sd
  if (post$family != 1L)
    return(stats::pt(upper, df, lower.tail = FALSE) + stats::pt(lower, df))
  cdf <- function(z) {
    loc <- post$mean
    sc <- post$sd
    e2 <- loc^2 + sc^2 * df / (df - 2)
    v <- loc^2 * stats::pt(z, df) -
      2 * loc * sc * (df + z^2) * stats::dt(z, df) / (df - 1) +
      sc^2 * df * ((df - 1) / (df - 2) * stats::pt(z * sqrt((df - 2) / df), df - 2) -
                     stats::pt(z, df))
    pmin(1, pmax(0, v / e2))
  }
  pmin(1, pmax(0, 1 - (cdf(upper) - cdf(lower))))
}
