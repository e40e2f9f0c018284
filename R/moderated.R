# The moderated model: one pooled variance per gene with an empirical-Bayes
# prior, a flat baseline, and an effect that is 0 (the spike) or, in one of
# K slab components, drawn from a law of scale lambda_k * vbar * sigma_i^2,
# where vbar is the typical squared standard error factor 1/Wx + 1/Wy of
# the genes: by default the moment (nonlocal) prior
#   alfa^2 / (lambda_k vbar sigma^2) * N(alfa; 0, lambda_k vbar sigma^2),
# which vanishes at 0 and peaks at +-sqrt(2 lambda_k vbar) sigma, so that a
# shift is told from the spike by its size; or (slab = "normal") that normal
# law itself. With baseline, effect and variance integrated out, gene i's
# data enter only through its moderated t statistic t_i (limma's, with the
# same kind of variance prior), and a normal component k has the
# likelihood ratio
#   BF_ik = sqrt(r) * ((1 + t^2 / D) / (1 + r t^2 / D))^((D + 1) / 2),
#   r = v_i / (v_i + lambda_k vbar),  D = d0 + nu_i,
# against the spike; a moment component that times the normal one's
# posterior mean of alfa^2 / (lambda_k vbar sigma^2),
#   r (1 + (1 - r) (D + 1) (t^2 / D) / (1 + r t^2 / D)).
# The chain samples each gene's component and the shares of the components
# (Dirichlet); the probabilities, the effect estimates and their intervals
# are Rao-Blackwell averages of closed-form conditionals.

# --- per-gene statistics --------------------------------------------------------

# Weighted counts, means and sums of squares of one group, missing values
# left out. `w` is the per-gene weight, `ow` the observation weights or NULL.
groupStats <- function(m, w, ow) {
  if (is.null(ow) && !anyNA(m)) {
    # Complete data with one weight per gene: the plain sums.
    n <- ncol(m)
    mean <- rowMeans(m)
    return(list(n = rep(n, nrow(m)), W = w * n, mean = mean,
                ss = w * rowSums((m - mean)^2)))
  }
  wt <- if (is.null(ow)) matrix(w, nrow(m), ncol(m)) else ow * w
  wt[is.na(m)] <- 0
  m0 <- m
  m0[is.na(m)] <- 0
  W <- rowSums(wt)
  mean <- rowSums(wt * m0) / W
  dev <- m0 - mean
  dev[is.na(m)] <- 0
  list(n = rowSums(!is.na(m)), W = W, mean = mean, ss = rowSums(wt * dev^2))
}

# The statistics the model needs of every gene, on data shifted and scaled
# by one centre and one scale for the whole run (reported back by `scale`),
# net of `factors` latent array factors (0, a number or "auto"; factors.R).
# A gene with no measurement left in a group is not usable.
moderatedStats <- function(data, factors = 0) {
  # The centre and scale of all measurements: the centre from the genes'
  # sums, without joining x and y into one vector.
  nAll <- measuredCounts(data$x) + measuredCounts(data$y)
  sums <- rowSums(data$x, na.rm = TRUE) + rowSums(data$y, na.rm = TRUE)
  centre <- sum(sums) / sum(nAll)
  scale <- sqrt((sum((data$x - centre)^2, na.rm = TRUE) +
                 sum((data$y - centre)^2, na.rm = TRUE)) / (sum(nAll) - 1))
  if (!is.finite(scale) || scale <= 0) scale <- 1
  x <- (data$x - centre) / scale
  y <- (data$y - centre) / scale
  # Weights are relative precisions: a common factor changes nothing.
  w <- data$w / exp(mean(log(data$w)))
  gx <- groupStats(x, w, data$wx)
  gy <- groupStats(y, w, data$wy)
  usable <- gx$n >= 1 & gy$n >= 1 & gx$W > 0 & gy$W > 0
  # Genes measured on every array of both groups (the measurements are
  # finite or missing).
  everywhere <- nAll == ncol(data$x) + ncol(data$y)
  st <- list(d = gy$mean - gx$mean, v = 1 / gx$W + 1 / gy$W, S = gx$ss + gy$ss,
             nu = gx$n + gy$n - 2,
             A = sums / nAll,
             usable = usable, everywhere = everywhere, centre = centre, scale = scale)
  st$factors <- arrayFactors(x, y, usable & everywhere, factors)
  adjustForFactors(st, x, y, w, data$wx, data$wy, st$factors)
}

# --- the genes' residual correlation ----------------------------------------------

# Arrays carry effects of their own (RNA quality, batches, scan days) that
# move many genes together. Between the groups their realised difference
# adds to the d of genes that no treatment moved, so that the t of
# unshifted genes spread wider (or narrower) than the t law by the luck of
# which arrays fell in which group; within the groups the same effects make
# the genes' residuals correlated. With alpha the root mean square
# correlation of the genes' residuals (net of the sampling noise of a
# correlation on k residual degrees of freedom, whose square has mean 1/k),
# the realised variance of unshifted genes' t is about 1 + sqrt(2) alpha W,
# W standard normal. alpha is read from the genes measured on every array,
# their observation weights left out (the correlation is the arrays', the
# weights the measurements' precisions); it needs at least 3 residual
# degrees of freedom and residualGenes such genes.
residualGenes <- 100L
residualSample <- 2000L

# The scales of the null that sample effects alone reach at residual
# correlation alpha: tau^2 within 1 +- 2 sqrt(2) alpha (2 sd), tau at least
# 0.5; without alpha only the t law's own, 1.
nullRange <- function(alpha) {
  if (!is.finite(alpha)) return(c(1, 1))
  sqrt(c(max(0.25, 1 - 2 * sqrt(2) * alpha), 1 + 2 * sqrt(2) * alpha))
}

residualCorrelation <- function(data, st) {
  nx <- ncol(data$x); ny <- ncol(data$y)
  k <- nx + ny - 2L
  complete <- st$usable & st$everywhere & st$S > 0
  if (k < 3L || sum(complete) < residualGenes) return(NA_real_)
  # Each gene's residuals centred within the groups and scaled to length 1:
  # their inner products are the correlations. An even spread of at most
  # residualSample genes gives the mean square correlation to well within
  # its use, at a fraction of the cost of all pairs.
  rows <- which(complete)
  if (length(rows) > residualSample)
    rows <- rows[unique(round(seq(1, length(rows), length.out = residualSample)))]
  R <- groupResiduals(data$x, data$y, rows)
  # Net of the latent factors the statistics were taken net of: what they
  # leave is what can still move the unshifted genes' t.
  r <- if (is.null(st$factors)) 0L else st$factors$r
  if (r > 0L) {
    V <- st$factors$V
    R <- R - (R %*% V) %*% t(V)
    k <- k - r
    if (k < 3L) return(NA_real_)
  }
  R <- R / sqrt(rowSums(R^2))
  G <- nrow(R)
  r2 <- (sum(crossprod(R)^2) - G) / (G * (G - 1))
  sqrt(max(0, (r2 - 1 / k) / (1 - 2 / k)))
}

# --- the variance prior ---------------------------------------------------------

# sigma_i^2 ~ scaled inverse chi-square(d0, s0^2(A_i)), fitted by maximum
# likelihood of the genes' variances s_i^2 = S_i / nu_i, s^2 / s0^2 ~ F(nu,
# d0). The fit is robust: each gene's density is mixed with a wide one (1%),
# so that a handful of near-constant or wildly variable genes cannot move
# it. With `trend` the log prior scale follows a natural spline in the mean
# level A (3 degrees of freedom), as microarray and RNA-seq log data need.
fitVariancePrior <- function(st, trend, threads = 1L) {
  s2 <- st$S / st$nu
  ok <- st$usable & st$nu >= 1 & is.finite(s2) & s2 > 0
  # Genes whose variance no prior of the others holds are left out
  # (outlyingVariance): the wide density (sd 10 in log variance) outweighs
  # a gene's F density to about 18 log units (a factor of 1e8) from the
  # centre; farther out, the F density of a low d0 outweighs it, and one
  # gene far enough out gains more from a low d0 than all the others lose.
  outlying <- outlyingVariance(ifelse(ok, s2, NA_real_))
  ok <- ok & !outlying
  if (sum(ok) < 3L)
    stopArg("too few genes with replicates to set the variance prior from the data (%d); give 'prior$df0' and 'prior$s02'",
            sum(ok))
  ls2 <- log(s2[ok])
  nu <- st$nu[ok]
  A <- st$A[ok]
  useTrend <- trend && sum(ok) >= 50L && length(unique(A)) >= 10L
  # The trend is fitted over the central 98% of the mean levels and held at
  # its ends beyond them, so a few extreme genes cannot bend it.
  range <- stats::quantile(A, c(0.01, 0.99), names = FALSE)
  A <- pmin(pmax(A, range[1]), range[2])
  basis <- if (useTrend) splines::ns(A, df = 3) else NULL
  X <- cbind(rep(1, length(ls2)), if (useTrend) unclass(basis)[, 1:3, drop = FALSE])
  eps <- 0.01
  wide <- log(eps) + stats::dnorm(ls2, mean(ls2), 10, log = TRUE)
  # What does not depend on the parameters, once; the gamma functions of
  # (nu + d0) / 2 on the few distinct nu only. The log density of log s^2
  # under the F law, mixed with the wide density, and its derivatives in
  # the location z and in log d0, are summed over the genes natively
  # (varianceFitObjective); optim asks for the value and the gradient at
  # the same point one after the other, so the last pair is kept.
  nus <- unique(nu)
  at <- match(nu, nus)
  fixed <- -lgamma(nu / 2) + nu / 2 * log(nu) + log1p(-eps)
  last <- NULL
  objective <- function(p) {
    if (!is.null(last) && identical(last$p, p)) return(last$value)
    d0 <- exp(p[1])
    half <- (nus + d0) / 2
    value <- .Call(mirelta_variance_fit, ls2, as.double(nu), X, as.double(p[-1]), d0,
                   lgamma(half)[at], digamma(half)[at], lgamma(d0 / 2),
                   digamma(d0 / 2), fixed, wide, threads)
    last <<- list(p = p, value = value)
    value
  }
  nll <- function(p) objective(p)[1]
  grad <- function(p) objective(p)[-1]
  start <- c(log(4), stats::median(ls2), rep(0, ncol(X) - 1L))
  o <- stats::optim(start, nll, grad, method = "L-BFGS-B",
                    lower = c(log(0.05), rep(-Inf, ncol(X))),
                    upper = c(log(1e5), rep(Inf, ncol(X))))
  coef <- o$par[-1]
  logS02 <- rep(coef[1], length(st$d))
  if (useTrend) {
    # Outside the fitted range the trend stays at its end values. The genes
    # of the fit have their rows of the basis already; only the others are
    # evaluated.
    Aall <- pmin(pmax(st$A, range[1]), range[2])
    Aall[!is.finite(Aall)] <- stats::median(A)
    B <- matrix(0, length(Aall), 3)
    B[ok, ] <- unclass(basis)[, 1:3, drop = FALSE]
    if (any(!ok)) B[!ok, ] <- stats::predict(basis, Aall[!ok])
    logS02 <- drop(cbind(1, B) %*% coef)
  }
  list(df0 = exp(o$par[1]), s02 = exp(logS02), trend = useTrend, outlying = outlying)
}

# --- the likelihood table -------------------------------------------------------

# Everything the chains and the estimates need: the model's per-gene
# statistics, the variance prior, the slab grid and, for the usable genes,
# the likelihood of every component relative to the largest (a matrix of
# components by genes, the layout the native chain takes). Its native
# parts run on `threads` threads.
moderatedSetup <- function(data, prior, threads = 1L) {
  threads <- as.integer(threads)
  st <- moderatedStats(data, if (is.null(prior$factors)) 0 else prior$factors)
  vp <- if (is.null(prior$df0) || is.null(prior$s02)) fitVariancePrior(st, prior$trend, threads)
        else NULL
  if (!is.null(vp)) warnOutlyingVariance(vp$outlying, data$genes, any(data$w != 1))
  # A given prior constant is on the user's scale; the model works on data
  # divided by st$scale, and weights divided by their geometric mean.
  wScale <- exp(mean(log(data$w)))
  df0 <- if (is.null(prior$df0)) vp$df0 else prior$df0
  s02 <- if (is.null(prior$s02)) vp$s02
         else rep(prior$s02 / wScale / st$scale^2, length(st$d))
  df0 <- min(df0, 1e6)
  D <- df0 + st$nu
  s2post <- (df0 * s02 + st$S) / D
  t <- st$d / sqrt(s2post * st$v)
  use <- st$usable & is.finite(t) & D > 0
  # The null's spread: the t law scaled by tau. Real arrays carry sample
  # effects (batches) that widen or narrow the t of unshifted genes beyond
  # the t law itself (tau = 1, as limma reads its moderated t, and the
  # numeric choice). With nullScale = "empirical" or "bounded" (the
  # default) the scale is read from the data. Its scale is then
  # matched to the central quarter of t (from its 37.5% to its 62.5%
  # point), net of what the shifted genes put there: the mixture fitted (by
  # EM) at the scale found so far predicts the central quarter, and the
  # scale is set so that it matches the observed one. This needs most genes
  # unshifted: where many are (tissues, strong treatments) their t fill the
  # central quarter too, and the scale grows until nothing is called;
  # "bounded" keeps it within what the genes' residual correlation allows
  # (below). Only the scale is read, not the shape: the t law's degrees of
  # freedom fitted along with the slab by maximum likelihood of the mixture
  # go to thinner tails even where the t law is exact (simulated genes whose
  # variances follow the variance prior, 6 + 6 arrays: D raised about
  # 30-fold, and a false discovery proportion of 0.11 at a nominal 0.05,
  # against 0.03 on the t law), because the slab's components take up
  # whatever tail the null gives up.
  # The slab grid reaches twice the 99.5% point of t^2 (at least 8
  # slabMin^2): a few wild genes beyond it sit in the widest component,
  # their shifts shrunk by under 2%, and do not reshape the grid for the rest.
  slabGrid <- function(t) {
    tmax2 <- if (any(use)) stats::quantile(t[use]^2, 0.995, names = FALSE) else 1
    lambda <- prior$slabMin^2 * 2^(0:40)
    lambda[seq_len(max(2L, min(kMaxSlabs, sum(lambda <= max(2 * tmax2, 8 * prior$slabMin^2)))))]
  }
  vbar <- stats::median(st$v[use])
  # Fits made before the moment slab have none named: theirs is normal.
  family <- if (is.null(prior$slab)) 0L else match(prior$slab, slabFamilies) - 1L
  nullScale <- if (is.numeric(prior$nullScale)) prior$nullScale else 1
  # The central quarter's own spread against the t law's, for summary():
  # far from 1 it hints at sample effects, or at many shifted genes.
  Dmid <- if (any(use)) stats::median(D[use]) else NA_real_
  half <- if (any(use)) diff(stats::quantile(t[use], c(0.375, 0.625), names = FALSE)) / 2
          else NA_real_
  centralSpread <- half / stats::qt(0.625, Dmid)
  readScale <- identical(prior$nullScale, "empirical") || identical(prior$nullScale, "bounded")
  if (readScale && sum(use) >= 100L) {
    nullScale <- centralSpread
    # Two corrections: each takes off what the slab, as fitted at the
    # previous scale, puts into the central quarter. (Iterated further the
    # scale drifts down, as narrow slab components and the null trade
    # places: the two are not told apart at the centre.)
    for (pass in 1:2) {
      tt <- t[use] / nullScale
      lambda <- slabGrid(t / nullScale)
      lik <- likelihoodTable(tt, st$v[use], D[use], lambda, vbar, family, threads)$lik
      p <- emShares(lik, threads = threads)
      nullScale <- centralScale(half, Dmid, vbar, lambda, family, p, nullScale)
    }
  }
  # Bounded: the read scale kept within what sample effects can do given
  # the genes' residual correlation (nullRange); a wider central quarter
  # than that is taken for shifted genes. Without alpha (too few genes or
  # degrees of freedom) the t law.
  alpha <- residualCorrelation(data, st)
  if (identical(prior$nullScale, "bounded")) {
    range <- nullRange(alpha)
    nullScale <- if (sum(use) >= 100L) min(max(nullScale, range[1]), range[2]) else 1
  }
  t <- t / nullScale
  s2post <- s2post * nullScale^2
  lambda <- slabGrid(t)
  K <- length(lambda)
  table <- likelihoodTable(t[use], st$v[use], D[use], lambda, vbar, family, threads)
  logBF <- table$logBF
  lik <- table$lik
  conc <- c(prior$concentration, rep(prior$concentration / K, K))
  list(lik = lik, logBF = logBF, conc = conc, lambda = c(0, lambda),
       family = family, use = use, t = t, D = D, s2post = s2post, v = st$v, d = st$d,
       vbar = vbar, df0 = df0, s02 = s02, trendFitted = isTRUE(vp$trend),
       nullScale = nullScale, centralSpread = centralSpread,
       residualCorrelation = alpha, factors = st$factors$r,
       factorsAligned = isTRUE(st$factors$aligned),
       centre = st$centre, scale = st$scale)
}

# Read against the t law, a central quarter of the genes' t much wider
# than the law's means either many shifted genes or sample effects that
# shift most genes a little; the second makes calls of genes that no
# treatment moved. The user can tell which; the warning says how to act.
# With fewer genes the quarter's own noise is too large to tell.
wideNull <- 1.25
wideNullGenes <- 1000L
warnWideNull <- function(mod, prior) {
  spread <- mod$centralSpread
  if (!is.numeric(prior$nullScale) || sum(mod$use) < wideNullGenes ||
      !is.finite(spread) || spread <= wideNull) return()
  warning(sprintf(paste(
    "the central quarter of the genes' moderated t is %.2f times as wide as the t law's.",
    "Where most genes are expected unshifted, sample effects (batches) are widening it",
    "and the calls can include genes they shift: remove those effects first, or read",
    "the null's scale from the data, within what the genes' residual correlation lets",
    "sample effects do, with prior = mireltaPrior(nullScale = \"bounded\").",
    "Where many genes change, their shifts widen it and the t law is right."), spread),
    call. = FALSE)
}

# Log Bayes factors of the slab components against the spike (genes by
# components) and the likelihoods relative to the largest, spike first
# (components by genes, the layout the chain takes); native, BF_ik as at
# the top of this file. The native sums and tables of the set-up run on
# `threads` threads and do not depend on their number.
likelihoodTable <- function(t, v, D, lambda, vbar, family, threads = 1L)
  .Call(mirelta_moderated_table, as.double(t), as.double(v), as.double(D),
        as.double(lambda), as.double(vbar), as.integer(family), as.integer(threads))

# The null scale tau at which the mixture with shares p puts a quarter of
# the genes' t within +-half, the observed central quarter: P(|t| < half)
# is the spike's t law and each slab component's law (the t law times its
# likelihood ratio, for a typical gene) integrated over that interval.
# Left at `fallback` when no scale in (0.2, 5) matches.
centralScale <- function(half, D, vbar, lambda, family, p, fallback) {
  x <- seq(-1, 1, length.out = 201)
  inner <- function(tau) {
    a <- x * half / tau
    L <- likelihoodTable(a, rep(vbar, length(a)), rep(D, length(a)), lambda, vbar,
                         family)
    ratio <- exp(L$logBF)
    f <- stats::dt(a, D)
    w <- c(0.5, rep(1, length(a) - 2L), 0.5) * (a[2] - a[1])
    p[1] * sum(w * f) + sum(p[-1] * colSums(w * f * ratio)) - 0.25
  }
  lower <- inner(0.2)
  upper <- inner(5)
  if (lower > 0 && upper < 0)
    stats::uniroot(inner, c(0.2, 5), f.lower = lower, f.upper = upper, tol = 1e-8)$root
  else fallback
}

# Maximum-likelihood shares of the components given the genes' likelihoods
# (components by genes), by EM from equal shares.
emShares <- function(lik, iterations = 100L, threads = 1L)
  .Call(mirelta_em_shares, lik, as.integer(iterations), as.integer(threads))

# At most this many slab components (the native draw takes 64 in all).
kMaxSlabs <- 40L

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

# --- estimates ------------------------------------------------------------------

# Posterior of each usable gene's effect given its averaged component
# probabilities q (genes by components): a point mass q_0 at 0 and, per slab
# component, for the normal slab a scaled t with D + 1 degrees of freedom
# around d lambda vbar / (v + lambda vbar); for the moment slab the scaled t
# with D + 3 degrees of freedom around the same point reweighted by alfa^2
# (the weight 1 / sigma^2 of the moment prior adds two degrees of freedom).
# `mean` and `sd` are the t laws' locations and scales, `effect` each
# component's posterior mean of the effect. `rows` says which of the usable
# genes the rows of q are.
effectPosterior <- function(mod, q, rows = seq_len(nrow(q))) {
  u <- which(mod$use)[rows]
  d <- mod$d[u]; v <- mod$v[u]; D <- mod$D[u]
  Q <- D * mod$s2post[u]
  lam <- mod$lambda[-1] * mod$vbar
  shrink <- outer(v, lam, function(v, c) c / (v + c))
  moment <- identical(mod$family, 1L)
  df <- D + if (moment) 3 else 1
  loc <- d * shrink
  scale <- sqrt((Q + d^2 * (1 - shrink) / v) / df * v * shrink)
  effect <- loc
  if (moment) {
    # E(alfa^3) / E(alfa^2) under the t law around loc.
    spread <- scale^2 * df / (df - 2)
    effect <- (loc^3 + 3 * loc * spread) / (loc^2 + spread)
  }
  list(q0 = q[, 1], q = q[, -1, drop = FALSE], mean = loc, sd = scale,
       df = df, family = if (moment) 1L else 0L, effect = effect)
}

# Quantiles `prob` of every gene's mixture (native: Newton steps inside a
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

# Per-gene estimates on the user's scale: the model-averaged shift, its 95%
# credible interval, the local false sign rate and the log odds of a shift
# (at the chains' last shares, for ranking where probabilities reach 1).
# q holds the usable genes' averaged component probabilities, components by
# genes.
moderatedEstimates <- function(mod, q, share, mcse, block = 16384L) {
  n <- length(mod$use)
  shift <- ciL <- ciR <- lfsr <- logOdds <- rep(NA_real_, n)
  usable <- which(mod$use)
  s <- mod$scale
  threads <- if (is.null(mod$threads)) 1L else mod$threads
  # Block by block of genes, so that the temporaries stay the same size
  # whatever the number of genes.
  for (first in seq.int(1L, by = block, length.out = ceiling(length(usable) / block))) {
    rows <- first:min(length(usable), first + block - 1L)
    at <- usable[rows]
    post <- effectPosterior(mod, t(q[, rows, drop = FALSE]), rows)
    shift[at] <- s * (rowSums(post$q * post$effect))
    # P(alfa < 0) and P(alfa > 0): below 0 the distribution function at 0
    # less the spike.
    ci <- mixtureQuantile(post, c(0.025, 0.975), threads)
    pNeg <- attr(ci, "cdfAtZero") - post$q0
    pPos <- rowSums(post$q) - pNeg
    lfsr[at] <- pmin(post$q0 + pNeg, post$q0 + pPos)
    ciL[at] <- s * ci[, 1]
    ciR[at] <- s * ci[, 2]
    lw <- sweep(mod$logBF[rows, , drop = FALSE], 2, log(share[-1]), "+")
    top <- lw[cbind(seq_along(rows), max.col(lw, ties.method = "first"))]
    logOdds[at] <- top + log(rowSums(exp(lw - top))) - log(share[1])
  }
  data.frame(Shift = shift, CI.L = ciL, CI.R = ciR, LFSR = lfsr, MCSE = mcse,
             LogOdds = logOdds)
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
    # The spike's probability itself, 1 - prob without the cancellation
    # that leaves a probability near 1 with 16 digits: the Bayesian FDR
    # sums it.
    estimates$NullProb <- rep(NA_real_, nGen)
    estimates$NullProb[u] <- q[1, ]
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
  if (stats::var(share) == 0) return(n)
  ess <- coda::effectiveSize(coda::mcmc(share))
  max(1, min(n, ess * min(chain$thin, n / length(share))))
}
