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
# (The set-up forms the same numbers natively, groupStatsOf(); this is what
# they are.)
groupStats <- function(m, w, ow) {
  if (is.null(ow) && !anyNA(m)) {
    # Complete data with one weight per gene: the plain sums.
    n <- ncol(m)
    mean <- rowMeans(m)
    return(list(n = rep(n, nrow(m)), W = w * n, mean = mean,
                ss = w * rowSums((m - mean)^2)))
  }
  wm <- weightedMeans(m, if (is.null(ow)) matrix(w, nrow(m), ncol(m)) else ow * w)
  dev <- wm$m0 - wm$mean
  dev[is.na(m)] <- 0
  list(n = rowSums(!is.na(m)), W = wm$W, mean = wm$mean, ss = rowSums(wm$wt * dev^2))
}

# groupStats() of (m - centre) / scale, read natively from m itself on
# `threads` threads: the same numbers, without the scaled copy of m and
# the temporaries of the sums. `complete`: m has no missing value.
groupStatsOf <- function(m, centre, scale, w, ow, complete, threads)
  .Call(mirelta_group_stats, m, ow, centre, scale, w, is.null(ow) && complete,
        as.integer(threads))

# The statistics the model needs of every gene, on data shifted and scaled
# by one centre and one scale for the whole run (reported back by `scale`),
# net of `factors` latent array factors (0, a number or "auto"; factors.R).
# A gene with no measurement left in a group is not usable. The data are
# read where they lie, three times: their sums, their squares about the
# centre, and the groups' statistics.
moderatedStats <- function(data, factors = 0, threads = 1L) {
  if (!is.null(data$design)) return(designModeratedStats(data, factors))
  # The centre and scale of all measurements: the centre from the genes'
  # sums, without joining x and y into one vector; the sums as the data's
  # checks read them, when they did.
  rows <- data$rows
  rx <- if (is.null(rows)) rowSummaries(data$x, threads) else rows$x
  ry <- if (is.null(rows)) rowSummaries(data$y, threads) else rows$y
  rm(rows)
  nAll <- rx$measured + ry$measured
  sums <- rx$sum + ry$sum
  completeX <- all(rx$measured == ncol(data$x))
  completeY <- all(ry$measured == ncol(data$y))
  rm(rx, ry)
  centre <- sum(sums) / sum(nAll)
  squares <- .Call(mirelta_squares_about_both, data$x, data$y, centre)
  scale <- sqrt((squares[1] + squares[2]) / (sum(nAll) - 1))
  if (!is.finite(scale) || scale <= 0) scale <- 1
  # Weights are relative precisions: a common factor changes nothing.
  w <- data$w / exp(mean(log(data$w)))
  gx <- groupStatsOf(data$x, centre, scale, w, data$wx, completeX, threads)
  gy <- groupStatsOf(data$y, centre, scale, w, data$wy, completeY, threads)
  usable <- gx$n >= 1 & gy$n >= 1 & gx$W > 0 & gy$W > 0
  # Genes measured on every array of both groups (the measurements are
  # finite or missing).
  everywhere <- nAll == ncol(data$x) + ncol(data$y)
  st <- list(d = gy$mean - gx$mean, v = 1 / gx$W + 1 / gy$W, S = gx$ss + gy$ss,
             nu = gx$n + gy$n - 2,
             A = sums / nAll,
             usable = usable, everywhere = everywhere, centre = centre, scale = scale)
  if (!identical(factors, "auto") && factors == 0) {
    st$factors <- arrayFactors(data$x, data$y, NULL, 0)
    return(st)
  }
  # The latent factors work on the scaled data themselves.
  x <- (data$x - centre) / scale
  y <- (data$y - centre) / scale
  st$factors <- arrayFactors(x, y, usable & everywhere, factors)
  adjustForFactors(st, x, y, w, data$wx, data$wy, st$factors)
}

# The same of a design's comparison: each gene's linear fit (the data's
# stats, from designStats(), on the user's scale) gives the estimate d, its
# unscaled variance v, the residual sum of squares S on nu degrees of
# freedom and the mean level A. Gene weights divide v and multiply S, as
# they would each measurement's variance. A gene whose measurements cannot
# estimate the comparison is not usable. Latent array factors are read for
# two groups only: a design takes known ones as its columns.
designModeratedStats <- function(data, factors = 0) {
  if (!identical(factors, 0) && !identical(factors, 0L))
    stopArg("'prior$factors' (latent array factors) applies to the comparison of two groups; with a design, give the effects the arrays share (batches, scan days) as columns of the design, e.g. ~ batch + group")
  m <- data$m
  n <- rowSummaries(m)$measured
  centre <- sum(m, na.rm = TRUE) / sum(n)
  scale <- sqrt(.Call(mirelta_squares_about, m, centre) / (sum(n) - 1))
  if (!is.finite(scale) || scale <= 0) scale <- 1
  w <- data$w / exp(mean(log(data$w)))
  s <- data$stats
  d <- s$estimate / scale
  v <- s$stdev^2 / w
  S <- ifelse(s$df > 0 & is.finite(s$sigma), w * s$df * (s$sigma / scale)^2, 0)
  list(d = d, v = v, S = S, nu = s$df, A = s$Amean,
       usable = is.finite(d) & is.finite(v) & v > 0,
       everywhere = n == ncol(m), centre = centre, scale = scale,
       factors = list(F = matrix(0, ncol(m), 0), V = matrix(0, ncol(m), 0), r = 0L,
                      a = numeric(0), sv2 = numeric(0), aligned = FALSE))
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

# Positions of an even spread of at most `count` of n items: all of them,
# or round(seq(1, n, length.out = count)) (the native evenPosition()).
evenSpread <- function(n, count)
  if (n <= count) seq_len(n) else unique(round(seq(1, n, length.out = count)))

# Genes that the set-up's fits read at most: the variance prior's d0 and
# trend, the null's read scale and the null mixture's weights are a few
# numbers, fitted to an even spread of this many of the genes they take.
# Beyond it more genes move them by far less than the model's other
# uncertainties, and the fits cost what they cost at this many genes;
# every gene is still moderated, and tabled, with them.
setupFitGenes <- 100000L

# The scales of the null that sample effects alone reach at residual
# correlation alpha: tau^2 within 1 +- 2 sqrt(2) alpha (2 sd), tau at least
# 0.5; without alpha only the t law's own, 1.
nullRange <- function(alpha) {
  if (!is.finite(alpha)) return(c(1, 1))
  sqrt(c(max(0.25, 1 - 2 * sqrt(2) * alpha), 1 + 2 * sqrt(2) * alpha))
}

# The residual correlation the null mixture allows for where it cannot be
# read (2 + 2 arrays): of the order real arrays show (ALL's NEG arrays and
# bladderbatch's cancers: 0.13 to 0.45 over random splits).
unreadCorrelation <- 0.3

# The scales of the null that one strong sample effect can reach at
# residual correlation alpha: its realised imbalance between the groups is
# a chi-square on one degree of freedom rather than normal, and tau^2 goes
# up to 1 + 4 alpha (the chi-square's 97.5% point, 5.02, less its mean)
# and down to 1 - 2 sqrt(2) alpha, tau at least 0.5; without alpha, no
# bound.
nullReach <- function(alpha)
  sqrt(c(max(0.25, 1 - 2 * sqrt(2) * alpha), 1 + 4 * alpha))

residualCorrelation <- function(data, st, threads = 1L) {
  design <- !is.null(data$design)
  k <- if (design) nrow(data$design) - ncol(data$design)
       else ncol(data$x) + ncol(data$y) - 2L
  complete <- st$usable & st$everywhere & st$S > 0
  if (k < 3L || sum(complete) < residualGenes) return(NA_real_)
  # Each gene's residuals centred within the groups and scaled to length 1:
  # their inner products are the correlations. An even spread of at most
  # residualSample genes gives the mean square correlation to well within
  # its use, at a fraction of the cost of all pairs.
  rows <- which(complete)
  rows <- rows[evenSpread(length(rows), residualSample)]
  G <- length(rows)
  r <- if (is.null(st$factors)) 0L else st$factors$r
  squares <- if (!design && r == 0L) {
    # sum(crossprod(R)^2) of the unit residuals R of two groups, natively,
    # from the data where they lie (the same number).
    .Call(mirelta_residual_squares, data$x, data$y, as.integer(rows), as.integer(threads))
  } else {
    R <- if (design) designResiduals(data$m, data$design, rows)
         else groupResiduals(data$x, data$y, rows)
    # Net of the latent factors the statistics were taken net of: what they
    # leave is what can still move the unshifted genes' t.
    if (r > 0L) {
      V <- st$factors$V
      R <- R - (R %*% V) %*% t(V)
      k <- k - r
      if (k < 3L) return(NA_real_)
    }
    R <- R / sqrt(rowSums(R^2))
    sum(crossprod(R)^2)
  }
  r2 <- (squares - G) / (G * (G - 1))
  sqrt(max(0, (r2 - 1 / k) / (1 - 2 / k)))
}

# --- the variance prior ---------------------------------------------------------

# sigma_i^2 ~ scaled inverse chi-square(d0, s0^2(A_i)), fitted by maximum
# likelihood of the genes' variances s_i^2 = S_i / nu_i, s^2 / s0^2 ~ F(nu,
# d0). The fit is robust: each gene's density is mixed with a wide one (1%),
# so that a handful of near-constant or wildly variable genes cannot move
# it. With `trend` the log prior scale follows a natural spline in the mean
# level A (3 degrees of freedom), as microarray and RNA-seq log data need.
# d0 and the trend's coefficients are fitted to an even spread of at most
# fitGenes of the genes; the trend's range and knots are read from all.
fitVariancePrior <- function(st, trend, threads = 1L, fitGenes = setupFitGenes) {
  s2 <- st$S / st$nu
  ok <- st$usable & st$nu >= 1 & is.finite(s2) & s2 > 0
  # Genes whose variance no prior of the others holds are left out
  # (outlyingVariance): the wide density (sd 10 in log variance) outweighs
  # a gene's F density to about 18 log units (a factor of 1e8) from the
  # centre; farther out, the F density of a low d0 outweighs it, and one
  # gene far enough out gains more from a low d0 than all the others lose.
  outlying <- outlyingVariance(replace(s2, !ok, NA_real_))
  ok <- ok & !outlying
  if (sum(ok) < 3L)
    stopArg("too few genes with replicates to set the variance prior from the data (%d); give 'prior$df0' and 'prior$s02'",
            sum(ok))
  ok <- which(ok)
  A <- st$A[ok]
  # Ten distinct mean levels among the first thousand genes are ten among
  # all of them.
  useTrend <- trend && length(ok) >= 50L &&
    (length(unique(A[seq_len(min(length(A), 1000L))])) >= 10L || length(unique(A)) >= 10L)
  # The trend is fitted over the central 98% of the mean levels and held at
  # its ends beyond them, so a few extreme genes cannot bend it.
  range <- stats::quantile(A, c(0.01, 0.99), names = FALSE)
  A <- pmin(pmax(A, range[1]), range[2])
  # The knots of splines::ns(A, df = 3): its interior ones at the thirds of
  # A, its boundary at A's range.
  spline <- if (useTrend)
    list(knots = stats::quantile(A, seq.int(0, 1, length.out = 4L)[-c(1L, 4L)], names = FALSE),
         Boundary.knots = range(A))
  # The trend's design at every gene, once: outside the fitted range the
  # trend stays at its end values. The fitted genes' rows are those of
  # their own A, which is already held there.
  Xall <- NULL
  if (useTrend) {
    Aall <- pmin(pmax(st$A, range[1]), range[2])
    Aall[!is.finite(Aall)] <- stats::median(A)
    Xall <- trendDesign(Aall, spline)
    rm(Aall)
  }
  rm(A)
  # The range and knots are every such gene's; d0 and the trend's
  # coefficients are fitted to an even spread of at most fitGenes.
  ok <- ok[evenSpread(length(ok), fitGenes)]
  ls2 <- log(s2[ok])
  rm(s2)
  nu <- st$nu[ok]
  X <- if (!useTrend) matrix(1, length(ls2), 1L)
       else if (length(ok) == length(st$A)) Xall
       else Xall[ok, , drop = FALSE]
  eps <- 0.01
  wide <- log(eps) + stats::dnorm(ls2, mean(ls2), 10, log = TRUE)
  # What does not depend on the parameters, once; what depends on nu alone
  # (the gamma functions of (nu + d0) / 2, the constant terms) on the few
  # distinct nu only. The log density of log s^2 under the F law, mixed
  # with the wide density, and its derivatives in the location z and in
  # log d0, are summed over the genes natively (varianceFitObjective), each
  # gene's nu and its terms looked up there by its index among the
  # distinct nu. The search over (log d0, beta) is R's L-BFGS-B, run
  # natively on one team of threads for all its evaluations, as
  # optim(start, method = "L-BFGS-B", lower, upper) runs it.
  nus <- unique(nu)
  at <- match(nu, nus) - 1L
  rm(nu)
  fixed <- -lgamma(nus / 2) + nus / 2 * log(nus) + log1p(-eps)
  start <- c(log(4), stats::median(ls2), rep(0, ncol(X) - 1L))
  par <- .Call(mirelta_variance_fit_search, ls2, as.double(nus), X, at, fixed, wide, start,
               c(log(0.05), rep(-Inf, ncol(X))), c(log(1e5), rep(Inf, ncol(X))), threads)
  coef <- par[-1]
  rm(X, ls2, at, fixed, wide)
  logS02 <- if (useTrend) drop(Xall %*% coef) else rep(coef[1], length(st$d))
  list(df0 = exp(par[1]), s02 = exp(logS02), trend = useTrend, outlying = outlying)
}

# The design of the variance prior's trend at mean levels A: a column of
# ones and the natural spline basis (3 degrees of freedom, no intercept) at
# the knots of `spline`. ns() is taken a block of genes at a time: a gene's
# row of the basis depends on its own A and the knots only, so the rows are
# those of one call on all the genes, without its temporaries of every
# gene at once.
trendDesign <- function(A, spline, block = 65536L) {
  X <- matrix(1, length(A), 4L)
  for (first in seq.int(1L, by = block, length.out = ceiling(length(A) / block))) {
    rows <- first:min(length(A), first + block - 1L)
    X[rows, 2:4] <- splines::ns(A[rows], knots = spline$knots,
                                Boundary.knots = spline$Boundary.knots)
  }
  X
}

# --- the set-up -----------------------------------------------------------------

# Everything the chains and the estimates need: the model's per-gene
# statistics, the variance prior, the moderated t, the null's scale, the
# slab grid and, for the usable genes, the likelihood of every component
# relative to the largest (a matrix of components by genes, the layout the
# native chain takes). Its native parts run on `threads` threads.
moderatedSetup <- function(data, prior, threads = 1L) {
  threads <- as.integer(threads)
  st <- moderatedStats(data, if (is.null(prior$factors)) 0 else prior$factors, threads)
  vp <- variancePrior(st, prior, exp(mean(log(data$w))), threads, data$genes,
                      any(data$w != 1))
  mt <- moderatedT(st, vp$df0, vp$s02)
  use <- mt$use
  vbar <- stats::median(st$v[use])
  family <- slabFamily(prior)
  quarter <- centralQuarter(mt$t, use, mt$D)
  alpha <- residualCorrelation(data, st, threads)
  # What only the statistics' later steps read goes before the tables.
  st[c("S", "nu", "A", "usable", "everywhere")] <- NULL
  null <- nullScaleOf(prior, mt, st$v, quarter, vbar, family, alpha, threads)
  tau <- null$scale
  t <- mt$t / tau
  mt$t <- NULL
  lambda <- slabGrid(t, use, prior$slabMin)
  K <- length(lambda)
  table <- if (is.null(null$scales))
    likelihoodTable(t[use], st$v[use], mt$D[use], lambda, vbar, family, threads)
  else nullMixtureTable(t[use], st$v[use], mt$D[use], lambda, vbar, family,
                        null$scales / tau, threads)
  list(lik = table$lik, logBF = table$logBF,
       conc = c(prior$concentration, rep(prior$concentration / K, K)),
       lambda = c(0, lambda), family = family, use = use, t = t, D = mt$D,
       s2post = mt$s2post * tau^2, v = st$v, d = st$d, vbar = vbar,
       df0 = vp$df0, s02 = vp$s02, trendFitted = vp$trend,
       nullScale = tau, nullScales = null$scales, nullWeights = table$weights,
       nullRead = null$read, nullReadable = null$readable,
       centralSpread = quarter$spread,
       residualCorrelation = alpha, factors = st$factors$r,
       factorsAligned = isTRUE(st$factors$aligned),
       centre = st$centre, scale = st$scale)
}

# The variance prior's df0 and s02 (one per gene): the prior's own when it
# gives them, s02 taken from the user's scale to the model's (data divided
# by st$scale, weights by their geometric mean wScale); else fitted to the
# genes (a warning names those left out of the fit as outlying, among
# `genes`). df0 is held at 1e6 at most; `trend` says whether s02 follows
# a fitted trend in the mean level.
variancePrior <- function(st, prior, wScale, threads = 1L, genes = NULL,
                          weighted = FALSE) {
  fitted <- if (is.null(prior$df0) || is.null(prior$s02))
    fitVariancePrior(st, prior$trend, threads)
  if (!is.null(fitted)) warnOutlyingVariance(fitted$outlying, genes, weighted)
  df0 <- if (is.null(prior$df0)) fitted$df0 else prior$df0
  s02 <- if (is.null(prior$s02)) fitted$s02
         else rep(prior$s02 / wScale / st$scale^2, length(st$d))
  list(df0 = min(df0, 1e6), s02 = s02, trend = isTRUE(fitted$trend))
}

# Each gene's moderated t, as limma's: the posterior variance s2post of the
# prior's df0 and s02 and the gene's residual sum of squares S on nu
# degrees of freedom, on D = df0 + nu, and t = d / sqrt(s2post v). A gene
# is used when it has measurements in both groups and a finite t.
moderatedT <- function(st, df0, s02) {
  D <- df0 + st$nu
  s2post <- (df0 * s02 + st$S) / D
  t <- st$d / sqrt(s2post * st$v)
  list(t = t, D = D, s2post = s2post, use = st$usable & is.finite(t) & D > 0)
}

# The central quarter of the used genes' t (from its 37.5% to its 62.5%
# point): its half-width, the median D, and its spread against the t law's
# at that D. Far from 1 the spread hints at sample effects, or at many
# shifted genes; summary() reports it.
centralQuarter <- function(t, use, D) {
  Dmid <- if (any(use)) stats::median(D[use]) else NA_real_
  half <- if (any(use)) diff(stats::quantile(t[use], c(0.375, 0.625), names = FALSE)) / 2
          else NA_real_
  list(half = half, D = Dmid, spread = half / stats::qt(0.625, Dmid))
}

# Genes needed to read the null's scale from the central quarter of their t.
nullReadGenes <- 100L

# Whether the null's scale can be read from the central quarter of the used
# genes' t: enough genes, and a quarter of some width. Genes constant over
# every sample (never expressed, at a floor value) have t = 0; where they
# are many, the quarter has no width, and no scale follows from it.
nullReadable <- function(use, quarter)
  sum(use) >= nullReadGenes && is.finite(quarter$spread) && quarter$spread > 0
# The slab the null mixture's read end and weights are fitted beside:
# normal components from nullSlabMin standard errors. Genes of modest
# shifts (t of 1 to 3) sit near the centre, where the model's moment slab
# has little mass; fitted beside that slab, the null takes them, its read
# end comes out wider than the unshifted genes' own spread and its wider
# components gain weight, and every probability is too low. Normal
# components take them; from 1.5 standard errors, not below, they do not
# trade places with the null itself at the centre.
nullSlabFamily <- 0L  # "normal", the first of slabFamilies
nullSlabMin <- 1.5
# Scales of the null mixture, from the read one to the t law's own.
kNullScales <- 5L

# The null's spread. Real arrays carry sample effects (batches) that widen
# or narrow the t of unshifted genes beyond the t law itself (tau = 1, as
# limma reads its moderated t, and what a numeric prior$nullScale gives).
# "empirical" reads a scale from the central quarter of t
# (empiricalNullScale); "bounded" keeps what it reads within what the
# genes' residual correlation alpha allows (boundNullScale); "mixture",
# the default, makes the null a mixture of t laws from the read scale to
# the t law's own (nullMixtureScales). Reading needs nullReadGenes usable
# genes, or the null is the t law's. The result: `scale`, the one the slab
# components see the noise at, and for the mixture its `scales`, the read
# end `read` (NA where none was read); `readable`, whether there were
# genes enough to read, and a central quarter of t of some width.
nullScaleOf <- function(prior, mt, v, quarter, vbar, family, alpha, threads = 1L) {
  tau <- if (is.numeric(prior$nullScale)) prior$nullScale else 1
  readable <- nullReadable(mt$use, quarter)
  mixture <- identical(prior$nullScale, "mixture")
  if (is.character(prior$nullScale) && readable)
    # The mixture reads its range's far end beside the null's own slab
    # (nullSlabMin), whatever the model's slab.
    tau <- empiricalNullScale(mt$t, mt$use, v, mt$D, quarter, vbar,
                              if (mixture) nullSlabFamily else family,
                              if (mixture) nullSlabMin else prior$slabMin, threads)
  if (identical(prior$nullScale, "bounded")) tau <- boundNullScale(tau, alpha, readable)
  out <- list(scale = tau, scales = NULL, read = NA_real_, readable = readable)
  if (mixture) out <- nullMixtureScales(if (readable) tau else NA_real_, alpha, readable)
  out
}

# The null's scale matched to the central quarter of t, net of what the
# shifted genes put there: the mixture fitted (by EM) at the scale found so
# far predicts the central quarter, and the scale is set so that it matches
# the observed one. Two corrections from the quarter's own spread: iterated
# further the scale drifts down, as narrow slab components and the null
# trade places (the two are not told apart at the centre). This needs most
# genes unshifted: where many are (tissues, strong treatments) their t fill
# the central quarter too, and the scale grows until nothing is called.
# Only the scale is read, not the shape: the t law's degrees of freedom,
# fitted along with the slab, go to thinner tails even where the t law is
# exact, as the slab's components take up whatever tail the null gives up.
# The EM reads an even spread of at most fitGenes of the used genes.
empiricalNullScale <- function(t, use, v, D, quarter, vbar, family, slabMin,
                               threads = 1L, fitGenes = setupFitGenes) {
  tau <- quarter$spread
  rows <- which(use)
  rows <- rows[evenSpread(length(rows), fitGenes)]
  tu <- t[rows]
  v <- v[rows]
  D <- D[rows]
  for (pass in 1:2) {
    tt <- tu / tau
    lambda <- slabGrid(t / tau, use, slabMin)
    lik <- likelihoodTable(tt, v, D, lambda, vbar, family, threads, logBF = FALSE)$lik
    p <- emShares(lik, threads = threads)
    tau <- centralScale(quarter$half, quarter$D, vbar, lambda, family, p, tau)
  }
  tau
}

# A scale read from the data kept within what sample effects can do given
# the genes' residual correlation alpha (nullRange): a wider central
# quarter than that is taken for shifted genes. With too few genes to read
# it, or without alpha (too few genes or degrees of freedom), the t law.
boundNullScale <- function(tau, alpha, readable) {
  if (!readable) return(1)
  range <- nullRange(alpha)
  min(max(tau, range[1]), range[2])
}

# The scales of the null mixture. Sample effects move the centre of the
# unshifted genes' t from split to split of the arrays, and its tails
# less: the null is a mixture of t laws with kNullScales scales from the
# read one to the t law's own, 1, their weights fitted to the genes along
# with the slab's shares (nullMixtureTable). The read end stays within what
# one strong sample effect can reach given the residual correlation
# (nullReach), so that on independent genes many shifted genes widening
# the centre leave the t law; where the correlation cannot be read (2 + 2
# arrays) the read end stands, and the range goes up to what a typical
# correlation reaches. The slab components see the noise at the geometric
# middle of the range from the read end to the t law. `read` is NA where
# there were too few genes to read a scale.
nullMixtureScales <- function(read, alpha, readable) {
  end <- if (is.na(read)) 1 else read
  if (is.finite(alpha)) {
    reach <- nullReach(alpha)
    end <- min(max(end, reach[1]), reach[2])
  }
  top <- max(end, 1, if (readable && !is.finite(alpha)) nullReach(unreadCorrelation)[2])
  list(scale = sqrt(end),
       scales = exp(seq(log(min(end, 1)), log(top), length.out = kNullScales)),
       read = read, readable = readable)
}

# The slab components' variance factors: slabMin^2 doubling, up to twice
# the 99.5% point of the used genes' t^2 (at least 8 slabMin^2), 2 to
# kMaxSlabs of them. A few wild genes beyond sit in the widest component,
# their shifts shrunk by under 2%, and do not reshape the grid for the rest.
slabGrid <- function(t, use, slabMin) {
  tmax2 <- if (any(use)) stats::quantile(t[use]^2, 0.995, names = FALSE) else 1
  lambda <- slabMin^2 * 2^(0:40)
  lambda[seq_len(max(2L, min(kMaxSlabs, sum(lambda <= max(2 * tmax2, 8 * slabMin^2)))))]
}

# The native code of the prior's slab family; a prior that names none has
# the normal slab.
slabFamily <- function(prior)
  if (is.null(prior$slab)) 0L else match(prior$slab, slabFamilies) - 1L

# The likelihood table of a null that is a mixture of t laws of the given
# scales (relative to the scale t is on), as likelihoodTable() gives it
# for the single t law: the slab components against the mixture. The
# mixture's weights are the null components' maximum-likelihood shares
# (EM), normalised among themselves, fitted beside the null's own slab
# (fitLambda of fitFamily; by default nullSlabFamily from nullSlabMin)
# rather than the model's, over an even spread of at most fitGenes genes.
nullMixtureTable <- function(t, v, D, lambda, vbar, family, scales, threads = 1L,
                             fitLambda = slabGrid(t, rep(TRUE, length(t)), nullSlabMin),
                             fitFamily = nullSlabFamily, fitGenes = setupFitGenes)
  # Every component's log density relative to the t law's own at the gene's
  # t (a slab's its log Bayes factor, a null component's that of the t
  # law scaled by s), the EM over them, and the model's slab against the
  # weighted mixture, natively in one pass each (moderated_setup.h): no
  # genes by components temporary in R. Where a slab component outweighs
  # every null one by more than a double holds, the mixture is summed
  # relative to its own largest term.
  .Call(mirelta_null_mixture_table, as.double(t), as.double(v), as.double(D),
        as.double(lambda), as.double(vbar), as.integer(family), as.double(scales),
        as.double(fitLambda), as.integer(fitFamily), as.integer(nullMixtureSteps),
        as.integer(fitGenes), as.integer(threads))
# EM steps of the null mixture's weights: from equal shares they move
# slowly, and a hundred steps leave the t law's own weight visibly short.
nullMixtureSteps <- 300L

# The value that v holds most often, and how often: the genes that leave
# the central quarter of t no width share one t.
commonestValue <- function(v) {
  values <- unique(v)
  counts <- tabulate(match(v, values), length(values))
  top <- which.max(counts)
  list(value = values[top], count = counts[top])
}

# Read against the t law, a central quarter of the genes' t much wider
# than the law's means either many shifted genes or sample effects that
# shift most genes a little; the second makes calls of genes that no
# treatment moved, whatever the null's scale is read as, since a read scale
# cannot follow the genes those effects move most. The user can tell
# which; the warning says how to act. With fewer genes the quarter's own
# noise is too large to tell. Where the null's scale was to be read and
# the genes are too few to read it, or their central quarter has no width,
# the t law is used, and that is said.
wideNull <- 1.25
wideNullGenes <- 1000L
warnWideNull <- function(setup, prior) {
  spread <- setup$centralSpread
  readMode <- is.character(prior$nullScale)
  if (readMode && isFALSE(setup$nullReadable) && sum(setup$use) >= nullReadGenes) {
    tied <- commonestValue(setup$t[setup$use])
    warning(sprintf(paste(
      "the central quarter of the genes' t has no width: %d of the %d usable genes %s,",
      "so the data cannot say how wide the null is. The t law itself is used, as limma",
      "does, and sample effects (batches) that widen it go unseen; to read it, leave out",
      "the genes that are not expressed (filter them as for limma)."),
      tied$count, sum(setup$use),
      if (tied$value == 0)
        "have t = 0 (no difference between the groups, as genes constant over every sample)"
      else sprintf(paste(
        "share one t, %.3g (as genes not expressed in any sample do where their floor",
        "follows the library sizes, as voom() makes of zero counts)"), tied$value)),
      call. = FALSE)
  }
  else if (readMode && isFALSE(setup$nullReadable))
    warning(sprintf(paste(
      "with %s the data cannot say how wide the null is (at least %d are",
      "needed to read it from the central quarter of their t): the t law itself is used,",
      "as limma does, and sample effects (batches) that widen it go unseen."),
      plural(sum(setup$use), "usable gene"), nullReadGenes), call. = FALSE)
  if (sum(setup$use) < wideNullGenes || !is.finite(spread) || spread <= wideNull) return()
  advice <- if (readMode) paste(
    "The null's scale is read from the data, but the calls can still include genes",
    "those effects shift most: remove those effects first (a batch in the design, or",
    "prior = mireltaPrior(factors = \"auto\")).",
    "Where many genes change, their shifts widen it: prior = mireltaPrior(nullScale = 1)",
    "reads the t law as it is.")
  else paste(
    "The calls can include genes they shift: give those effects as columns of a design",
    "(mirelta(x, ~ batch + group, coef = ...)), or read",
    "the null's scale from the data with prior = mireltaPrior(nullScale = \"mixture\")",
    "(or \"bounded\", within what the genes' residual correlation lets sample effects do).",
    "Where many genes change, their shifts widen it and the t law is right.")
  warning(sprintf(paste(
    "the central quarter of the genes' moderated t is %.2f times as wide as the t law's.",
    "Where most genes are expected unshifted, sample effects (batches) are widening it.",
    advice), spread), call. = FALSE)
}

# --- the likelihood table -------------------------------------------------------

# Log Bayes factors of the slab components against the spike (genes by
# components; NULL unless `logBF`) and the likelihoods relative to the
# largest, spike first (components by genes, the layout the chain takes);
# native, BF_ik as at the top of this file. The native sums and tables of
# the set-up run on `threads` threads and do not depend on their number.
likelihoodTable <- function(t, v, D, lambda, vbar, family, threads = 1L, logBF = TRUE)
  .Call(mirelta_moderated_table, as.double(t), as.double(v), as.double(D),
        as.double(lambda), as.double(vbar), as.integer(family), isTRUE(logBF),
        as.integer(threads))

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
