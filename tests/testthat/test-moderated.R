# The moderated model: its chain against the plain-R sampler on R's
# generator, the native streams' invariance to threads and chunking, the
# data-derived prior's invariances and robustness, the estimates, and the
# record that coda reads.

withOpts <- function(opts, code) {
  old <- options(opts)
  on.exit(options(old))
  code
}

chainCore <- function(fit)
  lapply(fit$chains, function(ch) ch[c("share", "sweep", "acc", "accSq", "trace", "thin")])

test_that("the chain on R's generator is the plain-R sampler's, draw for draw, in any chunking and on any threads", {
  d <- moderatedData(700, 3, 4, shift = 3, seed = 41)
  for (case in list(list(chunk = NULL, threads = 1), list(chunk = 7, threads = 3),
                    list(chunk = 1, threads = 2))) {
    set.seed(9)
    fit <- withOpts(list(mirelta.chunkSweeps = case$chunk),
                    mirelta(d$x, d$y, nIter = 60, burnIn = 20, rng = "R",
                            threads = case$threads, progress = FALSE))
    after <- get(".Random.seed", envir = globalenv())
    mod <- fit$data$moderated
    set.seed(9)
    sample.int(2147483647L, 2L)  # the streams' key, drawn whatever the generator
    ref <- moderatedReference(mod$lik, mod$conc, mod$lambda,
                              c(0.9, rep(0.1 / (nrow(mod$lik) - 1), nrow(mod$lik) - 1)),
                              nIter = 60, burnIn = 20)
    ch <- fit$chains[[1]]
    info <- paste("chunk", format(case$chunk), "threads", case$threads)
    expect_identical(ch$share, ref$share, info = info)
    expect_identical(unname(ch$acc), ref$acc, info = info)
    expect_identical(ch$accSq, ref$accSq, info = info)
    expect_identical(unname(ch$trace), ref$trace, info = info)
    expect_identical(after, get(".Random.seed", envir = globalenv()), info = info)
    # The probabilities are the sums over the retained sweeps.
    expect_identical(unname(fit$prob[mod$use]), 1 - ref$acc[1, ] / 40)
  }
})

test_that("the trace stays short: every other row goes and the thinning doubles", {
  d <- moderatedData(60, 3, 3, shift = 2, seed = 42)
  set.seed(3)
  fit <- withOpts(list(mirelta.chunkSweeps = 333),
                  mirelta(d$x, d$y, nIter = 2600, burnIn = 100, rng = "R",
                          threads = 1, progress = FALSE,
                          prior = mireltaPrior(nullScale = 1)))
  mod <- fit$data$moderated
  set.seed(3)
  sample.int(2147483647L, 2L)
  ref <- moderatedReference(mod$lik, mod$conc, mod$lambda,
                            c(0.9, rep(0.1 / (nrow(mod$lik) - 1), nrow(mod$lik) - 1)),
                            nIter = 2600, burnIn = 100)
  ch <- fit$chains[[1]]
  expect_identical(ch$thin, 4L)
  expect_identical(ch$thin, ref$thin)
  expect_identical(nrow(ch$trace), 625L)
  expect_identical(unname(ch$trace), ref$trace)
})

test_that("native streams give the same chain on any number of threads and in any chunking", {
  # Enough genes for the set-up's sums to go by several blocks, so that its
  # threads share them too.
  d <- moderatedData(2500, 3, 3, shift = 3, seed = 43)
  runWith <- function(threads, chunk) {
    set.seed(17)
    withOpts(list(mirelta.chunkSweeps = chunk),
             mirelta(d$x, d$y, nIter = 80, burnIn = 30, threads = threads,
                     chains = 2, progress = FALSE))
  }
  one <- runWith(1, NULL)
  for (case in list(c(2, 80), c(4, 9), c(7, 1))) {
    other <- runWith(case[1], case[2])
    setUp <- c("lik", "df0", "s02", "nullScale")
    expect_identical(other$data$moderated[setUp], one$data$moderated[setUp],
                     info = paste(case, collapse = "/"))
    expect_identical(chainCore(other), chainCore(one), info = paste(case, collapse = "/"))
    expect_identical(other$prob, one$prob)
  }
  # Chains on their own streams differ; another seed differs.
  expect_false(identical(one$chains[[1]]$acc, one$chains[[2]]$acc))
  set.seed(18)
  expect_false(identical(mirelta(d$x, d$y, nIter = 80, burnIn = 30, chains = 2,
                                 progress = FALSE)$prob, one$prob))
})

test_that("a run goes in short chunks by default, with two groups and with a design", {
  # The chunks' ends are where an interrupt is taken, a worker's stop file
  # read and the thread count tuned: a run in one chunk takes none of them.
  d <- moderatedData(500, 3, 4, shift = 3, seed = 44)
  runs <- list(
    "two groups" = function() mirelta(d$x, d$y, nIter = 3000, burnIn = 10,
                                      threads = 1, progress = FALSE),
    "a design" = function() mirelta(cbind(d$x, d$y),
                                    design = cbind(1, rep(0:1, c(3, 4)), rep(0:1, length.out = 7)),
                                    coef = 2, nIter = 3000, burnIn = 10, threads = 1,
                                    progress = FALSE))
  for (name in names(runs)) {
    ends <- integer(0)
    set.seed(5)
    fit <- withOpts(list(mirelta.afterChunk = function(sweep) ends <<- c(ends, sweep)),
                    runs[[name]]())
    expect_true(fit$completed, info = name)
    expect_gt(length(ends), 2)
    expect_lt(ends[1], 300)
    expect_identical(ends[length(ends)], 3000L, info = name)
  }
})

test_that("shifted genes are found and unshifted ones are not, with estimates around the shift", {
  d <- moderatedData(2000, 4, 4, shift = 8, seed = 44)
  set.seed(5)
  fit <- mirelta(d$x, d$y, nIter = 600, threads = 2, progress = FALSE)
  expect_gt(mean(fit$prob[d$shifted] > 0.9), 0.95)
  expect_lt(mean(fit$prob[!d$shifted]), 0.1)
  est <- fit$estimates
  diff <- rowMeans(d$y) - rowMeans(d$x)
  # Strongly shifted genes: the shift has the observed sign, close to the
  # observed difference, inside its interval; nulls have the spike's zero
  # interval.
  strong <- d$shifted & fit$prob > 0.999
  expect_true(all(sign(est$Shift[strong]) == sign(diff[strong])))
  expect_true(all(abs(est$Shift[strong] / diff[strong] - 1) < 0.25))
  expect_true(all(est$CI.L[strong] < est$Shift[strong] & est$Shift[strong] < est$CI.R[strong]))
  expect_true(all(est$LFSR[strong] < 0.01))
  quiet <- fit$prob < 0.02
  expect_true(all(est$CI.L[quiet] == 0 & est$CI.R[quiet] == 0))
  expect_true(all(est$LFSR >= 0 & est$LFSR <= 1))
  expect_true(all(est$MCSE >= 0 & est$MCSE < 0.05))
  # With one weight for all genes both the probability and the log odds
  # grow with |t|: the log odds order the genes as the probabilities do, and
  # keep apart those whose probabilities round to 1.
  expect_identical(order(-fit$prob, -est$LogOdds), order(-est$LogOdds))
  expect_identical(length(unique(est$LogOdds)), 2000L)
})

# One component per gene, no spike: the interval ends are those of the
# component's own law, across the degrees of freedom the variance prior can
# give (the normal-limit branch above 4e5 among them), from the 0.1% to the
# 99.9% point (the first bracket is sized for those): for the normal slab
# R's qt, for the moment slab the law's distribution function integrated in
# R.
test_that("the interval ends follow each component's law at any degrees of freedom", {
  df <- c(2.5, 4, 7.3, 30, 1e3, 3.9e5, 5e5, 1e6)
  p <- c(0.001, 0.025, 0.3, 0.5, 0.975, 0.999)
  n <- length(df)
  for (family in 0:1) {
    nu <- df + 2 * family
    post <- list(q0 = rep(0, n), q = matrix(1, n, 1), mean = matrix(0.3, n, 1),
                 sd = matrix(2, n, 1), df = nu, family = family)
    a <- Mirelta:::mixtureQuantile(post, p)
    for (j in seq_along(p)) {
      if (family == 0L)
        expect_equal(a[, j], 0.3 + 2 * stats::qt(p[j], nu), tolerance = 1e-9,
                     info = paste("normal slab, p", p[j]))
      else
        expect_equal(mixtureCdf(post, a[, j]), rep(p[j], n), tolerance = 1e-8,
                     info = paste("moment slab, p", p[j]))
    }
    # Genes that share their degrees of freedom in any order (as missing
    # values leave them), more distinct ones among them than the native
    # code keeps at hand: each gene's ends are those of its law alone.
    laws <- c(nu, nu + 0.5, nu + 1, nu + 2)
    shared <- laws[c(rep(seq_along(laws), 2), rev(seq_along(laws)),
                     sample(rep(seq_along(laws), 2)))]
    g <- length(shared)
    many <- list(q0 = rep(0, g), q = matrix(1, g, 1), mean = matrix(0.3, g, 1),
                 sd = matrix(2, g, 1), df = shared, family = family)
    alone <- t(vapply(shared, function(one) Mirelta:::mixtureQuantile(
      list(q0 = 0, q = matrix(1), mean = matrix(0.3), sd = matrix(2), df = one,
           family = family), p)[1, ], numeric(length(p))))
    expect_identical(unname(Mirelta:::mixtureQuantile(many, p)[, seq_along(p)]), alone,
                     info = paste("family", family))
  }
})

# A moment component centred next to 0 (a gene whose standard error dwarfs
# the slab's, as a gene weight near 1e-100 leaves it) has no density at 0:
# its ends are found all the same, at either side of the spike.
test_that("the interval ends of a moment component centred next to 0 are its law's", {
  loc <- c(1e-100, -1e-100, 1e-60, 1e-20, 0)
  n <- length(loc)
  post <- list(q0 = rep(0.9, n), q = matrix(0.1, n, 1), mean = matrix(loc, n, 1),
               sd = matrix(0.02, n, 1), df = rep(80, n), family = 1L)
  ends <- Mirelta:::mixtureQuantile(post, c(0.025, 0.975))
  expect_equal(mixtureCdf(post, ends[, 1]), rep(0.025, n), tolerance = 1e-8)
  expect_equal(mixtureCdf(post, ends[, 2]), rep(0.975, n), tolerance = 1e-8)
  expect_true(all(ends[, 1] < -0.01 & ends[, 2] > 0.01))
})

# The moment slab's distribution function holds (nu - 1) / (nu - 2)
# T_{nu-2} - T, at large nu a small difference of numbers near T(z),
# times c^2 nu: F(0) of a component well away from 0 keeps its digits
# there only if that difference is not taken by subtraction.
test_that("the moment slab's distribution function keeps its digits at large degrees of freedom", {
  nu <- rep(c(1e3, 1e5, 3.9e5), each = 2)
  n <- length(nu)
  post <- list(q0 = rep(0, n), q = matrix(1, n, 1), mean = matrix(c(-3, 2.5), n, 1),
               sd = matrix(c(0.5, 0.8), n, 1), df = nu, family = 1L)
  F0 <- attr(Mirelta:::mixtureQuantile(post, c(0.25, 0.75)), "cdfAtZero")
  expect_equal(F0, mixtureCdf(post, rep(0, n)), tolerance = 1e-9)
})

test_that("the native interval ends, false sign rates and means are those of each gene's mixture", {
  d <- moderatedData(300, 3, 3, shift = 3, seed = 45)
  for (slab in c("moment", "normal")) {
    set.seed(6)
    fit <- mirelta(d$x, d$y, nIter = 300, threads = 1, progress = FALSE,
                   prior = mireltaPrior(slab = slab))
    mod <- fit$data$moderated
    q <- t(fit$chains[[1]]$acc) / 150
    post <- Mirelta:::effectPosterior(mod, q)
    for (p in c(0.025, 0.5, 0.975)) {
      a <- Mirelta:::mixtureQuantile(post, p)
      # The smallest a with F(a) >= p: F reaches p there and not just below.
      above <- mixtureCdf(post, a + 1e-9 * pmax(1, abs(a)))
      below <- mixtureCdf(post, a - 1e-7 * pmax(1, abs(a)))
      expect_true(all(above >= p - 1e-8), info = paste(slab, p))
      expect_true(all(below <= p + 1e-8), info = paste(slab, p))
    }
    expect_equal(fit$estimates$CI.L[mod$use], mod$scale * Mirelta:::mixtureQuantile(post, 0.025))
    # Several probabilities at once: each column as alone, and F(0) against
    # the mixture's distribution function integrated in R.
    both <- Mirelta:::mixtureQuantile(post, c(0.975, 0.5))
    zero <- rep(0, nrow(q))
    expect_identical(both[, 1], Mirelta:::mixtureQuantile(post, 0.975))
    expect_identical(both[, 2], Mirelta:::mixtureQuantile(post, 0.5))
    # The genes on threads: the same numbers.
    expect_identical(Mirelta:::mixtureQuantile(post, c(0.975, 0.5), threads = 4L), both)
    F0 <- mixtureCdf(post, zero)
    expect_equal(attr(both, "cdfAtZero"), F0, tolerance = 1e-9, info = slab)
    expect_equal(fit$estimates$LFSR[mod$use], pmin(F0, 1 - F0 + post$q0), tolerance = 1e-9)
    # Each component's mean, against the law's own integral.
    g <- which.max(fit$prob)
    k <- which.max(post$q[g, ])
    dens <- if (slab == "moment")
      function(x) x^2 * stats::dt((x - post$mean[g, k]) / post$sd[g, k], post$df[g])
    else function(x) stats::dt((x - post$mean[g, k]) / post$sd[g, k], post$df[g])
    mean <- stats::integrate(function(x) x * dens(x), -Inf, Inf, rel.tol = 1e-10)$value /
      stats::integrate(dens, -Inf, Inf, rel.tol = 1e-10)$value
    expect_equal(post$effect[g, k], mean, tolerance = 1e-7, info = slab)
  }
})

# The estimates gene by gene, natively, against their formulas in R: both
# slab families, two chains of unequal length, a gene with no measurement
# in a group (no estimates), on one thread and on three.
test_that("the native estimates are their formulas' numbers, on any threads", {
  d <- moderatedData(1500, 3, 4, shift = 2.5, seed = 12)
  d$x[7, ] <- NA
  for (slab in c("moment", "normal")) {
    set.seed(3)
    fit <- suppressWarnings(mirelta(d$x, d$y, nIter = 200, chains = 2, threads = 1,
                                    progress = FALSE, prior = mireltaPrior(slab = slab)))
    fit$chains[[2]]$acc <- fit$chains[[2]]$acc * 0.6
    mod <- fit$data$moderated
    accs <- lapply(fit$chains, `[[`, "acc")
    retained <- c(100, 60)
    share <- fit$chains[[1]]$share
    ref <- referenceEstimates(mod, accs, retained, share)
    for (threads in c(1L, 3L)) {
      est <- Mirelta:::moderatedEstimates(mod, accs, retained, share, mcse = 0, threads)
      expect_identical(est$Shift, mod$scale * ref[, "Shift"], info = slab)
      expect_identical(est$CI.L, mod$scale * ref[, "CI.L"], info = slab)
      expect_identical(est$CI.R, mod$scale * ref[, "CI.R"], info = slab)
      expect_identical(est$LFSR, ref[, "LFSR"], info = slab)
      expect_identical(est$LogOdds, ref[, "LogOdds"], info = slab)
    }
    expect_true(is.na(est$Shift[7]) && all(!is.na(est$Shift[-7])))
    # The posteriors that the fold-change threshold reads: the formulas'.
    rows <- c(1L, 40L, 900L)
    q <- Mirelta:::componentMeans(accs, retained)[rows, , drop = FALSE]
    at <- which(mod$use)[rows]
    expect_identical(Mirelta:::effectPosterior(mod, q, rows), referencePosterior(mod, q, at))
  }
})

test_that("the genes' residual correlation is read from the arrays, and bounds the null read from the data", {
  # One array effect f_a with loading g_i per gene: within the groups, where
  # f varies by s^2, genes i and j correlate by
  # s^2 g_i g_j / sqrt((1 + s^2 g_i^2) (1 + s^2 g_j^2)), so alpha is the mean
  # of s^2 g^2 / (1 + s^2 g^2). The effect also differs between the groups
  # (the first group's arrays low, the second's high), which widens the t
  # of every loaded gene as a batch would.
  set.seed(75)
  G <- 3000; n <- 8
  g <- rnorm(G, 0, 1)
  f <- c(rnorm(n, -0.8, 0.6), rnorm(n, 0.8, 0.6))
  e <- g %o% f + matrix(rnorm(G * 2 * n), G)
  x <- e[, 1:n] + 7; y <- e[, n + 1:n] + 7
  ns <- asNamespace("Mirelta")
  data <- ns$mireltaData(x, y, NULL, NULL, quote(mirelta(x, y)))
  data$w <- rep(1, G)
  st <- ns$moderatedStats(data)
  alpha <- ns$residualCorrelation(data, st)
  s2 <- (sum((f[1:n] - mean(f[1:n]))^2) + sum((f[n + 1:n] - mean(f[n + 1:n]))^2)) / (2 * n - 2)
  expect_equal(alpha, mean(s2 * g^2 / (1 + s2 * g^2)), tolerance = 0.1)
  # Independent genes: none; too few residual degrees of freedom: not
  # read; observation weights: left out.
  noise <- moderatedData(3000, 4, 4, shift = 0, seed = 76)
  dn <- ns$mireltaData(noise$x, noise$y, NULL, NULL, quote(mirelta(x, y)))
  dn$w <- rep(1, 3000)
  expect_lt(ns$residualCorrelation(dn, ns$moderatedStats(dn)), 0.03)
  few <- dn; few$x <- few$x[, 1:2]; few$y <- few$y[, 1:2]
  expect_identical(ns$residualCorrelation(few, ns$moderatedStats(few)), NA_real_)
  weighted <- data; weighted$wx <- matrix(runif(G * n, 0.5, 2), G, n)
  expect_identical(ns$residualCorrelation(weighted, st), alpha)
  run <- function(x, y, nullScale)
    suppressWarnings(mirelta(x, y, nIter = 200, threads = 1, progress = FALSE,
                             prior = mireltaPrior(nullScale = nullScale)))
  # Correlated arrays: the bounded scale is the one read from the data,
  # kept within 1 + 2 sqrt(2) alpha in variance.
  bounded <- run(x, y, "bounded")
  empirical <- run(x, y, "empirical")
  cap <- sqrt(1 + 2 * sqrt(2) * bounded$data$moderated$residualCorrelation)
  expect_gt(empirical$data$moderated$nullScale, 1.2)
  expect_equal(bounded$data$moderated$nullScale, min(empirical$data$moderated$nullScale, cap))
  # The default mixture: from the t law to the read scale, kept within what
  # one strong sample effect reaches (1 + 4 alpha in variance).
  scales <- run(x, y, "mixture")$data$moderated$nullScales
  reach <- sqrt(1 + 4 * bounded$data$moderated$residualCorrelation)
  expect_identical(scales[1], 1)
  expect_equal(scales[5], min(empirical$data$moderated$nullScale, reach))
  out <- capture.output(print(summary(bounded)))
  expect_true(any(grepl(sprintf("residual correlation of the genes %.3g: sample effects alone would put the null's spread at",
                                bounded$data$moderated$residualCorrelation), out, fixed = TRUE)))
  expect_true(any(grepl(sprintf("t law scaled by %.3g (read from the data, held at the edge of the range below)",
                                cap), out, fixed = TRUE)))
  # Independent genes all shifted a little between the groups: their wider
  # t cannot come from sample effects, and the bounded null stays near the
  # t law where the empirical one takes them for noise.
  sd <- sqrt(1 / rgamma(G, 3, 1))
  xs <- matrix(rnorm(G * 5, 7, sd), G)
  ys <- matrix(rnorm(G * 5, 7 + rnorm(G, 0, sd * sqrt(2 / 5)), sd), G)
  expect_lt(run(xs, ys, "bounded")$data$moderated$nullScale, 1.1)
  expect_gt(run(xs, ys, "empirical")$data$moderated$nullScale, 1.3)
})

test_that("a wide null is warned of, read against the t law or from the data, at any n", {
  # Every gene carries a sample effect between the groups: a shift of one
  # standard error, in sd, on top of its noise, so the t of every gene is
  # about sqrt(2) times as wide as the t law.
  wideData <- function(G, n, seed) {
    set.seed(seed)
    sd <- sqrt(1 / rgamma(G, 3, 1))
    list(x = matrix(rnorm(G * n, 7, sd), G),
         y = matrix(rnorm(G * n, 7 + rnorm(G, 0, sd * sqrt(2 / n)), sd), G))
  }
  d <- wideData(3000, 5, 71)
  fit <- function(nullScale, d)
    mirelta(d$x, d$y, nIter = 400, threads = 1, progress = FALSE,
            prior = mireltaPrior(nullScale = nullScale))
  expect_warning(theory <- fit(1, d), "1\\.[3-5][0-9] times as wide as the t law's.*nullScale = \"mixture\"")
  read <- "1\\.[3-5][0-9] times as wide as the t law's.*read from the data, but the calls can still include"
  expect_warning(empirical <- fit("empirical", d), read)
  expect_warning(default <- mirelta(d$x, d$y, nIter = 2000, threads = 1, progress = FALSE), read)
  expect_identical(theory$data$moderated$nullScale, 1)
  spread <- theory$data$moderated$centralSpread
  expect_true(spread > 1.3 && spread < 1.6)
  # Read from the data, the wider null takes the sample effect for noise;
  # the mixture's far end is that scale.
  expect_true(abs(empirical$data$moderated$nullScale - spread) < 0.15)
  expect_true(sum(empirical$prob > 0.5) < sum(theory$prob > 0.5) / 4)
  # The default's mixture keeps to what sample effects can reach: these
  # genes are independent (no residual correlation), so it stays near the
  # t law and takes the widening for shifts, as the t law does.
  scales <- default$data$moderated$nullScales
  expect_identical(scales[1], 1)
  expect_lt(scales[5], 1.1)
  out <- capture.output(print(summary(theory)))
  expect_true(any(grepl(sprintf("t law scaled by 1 (as given); the central quarter of the genes' t is %.3g times",
                                spread), out, fixed = TRUE)))
  # ... and what to do about it, as the warning says.
  expect_true(any(grepl("advice    if most genes are expected unshifted, sample effects (batches) widen it: give known ones as columns of a design (mirelta(x, ~ batch + group, coef = ...)), or take latent ones out with prior = mireltaPrior(factors = \"auto\"), or read the null's scale from the data with prior = mireltaPrior(nullScale = \"mixture\") (the default); if many genes change, the t law is right",
                        out, fixed = TRUE)))
  # Bounded, the null stays near the t law and the advice
  # says where the rest of the width went.
  bounded <- suppressWarnings(summary(fit("bounded", d)))
  expect_true(any(grepl("advice    the null is held at the widest scale the genes' residual correlation allows, and the rest of the width is taken for shifted genes",
                        capture.output(print(bounded)), fixed = TRUE)))
  # Read from the data, the null took the width: the advice is the other way.
  expect_true(any(grepl("advice    if many genes change, their shifts widen it and a null read from the data misses them",
                        capture.output(print(suppressWarnings(summary(empirical)))),
                        fixed = TRUE)))
  out <- capture.output(suppressWarnings(print(summary(default))))
  expect_true(any(grepl(sprintf("t law itself (the scale read from the data, %.3g, is beyond what sample effects reach",
                                default$data$moderated$nullRead), out, fixed = TRUE)))
  # Two arrays a group, where the genes' residual correlation cannot be
  # read: the default still warns, and its mixture reaches the read scale.
  two <- wideData(3000, 2, 73)
  expect_warning(pair <- mirelta(two$x, two$y, nIter = 100, threads = 1, progress = FALSE),
                 "times as wide as the t law's")
  expect_identical(pair$data$moderated$residualCorrelation, NA_real_)
  scales <- pair$data$moderated$nullScales
  expect_gt(scales[5], 1.2)
  out <- capture.output(suppressWarnings(print(summary(pair))))
  expect_true(any(grepl(sprintf("mixture of t laws scaled by %s (weights",
                                paste(sprintf("%.3g", scales), collapse = ", ")), out, fixed = TRUE)))
  # Genes without sample effects: no warning, by default or with the t law.
  quiet <- moderatedData(1000, 4, 4, shift = 3, seed = 72)
  expect_silent(mirelta(quiet$x, quiet$y, nIter = 100, threads = 1, progress = FALSE,
                        prior = mireltaPrior(nullScale = 1)))
  expect_silent(mirelta(quiet$x, quiet$y, nIter = 100, threads = 1, progress = FALSE))
  # Too few genes to read the null from: said, and the t law is used; with
  # the t law given there is nothing to read.
  few <- moderatedData(60, 3, 3, shift = 2, seed = 74)
  expect_warning(small <- mirelta(few$x, few$y, nIter = 20, threads = 1, progress = FALSE),
                 "with 60 usable genes the data cannot say how wide the null is")
  expect_identical(small$data$moderated$nullScales, rep(1, 5))
  expect_silent(mirelta(few$x, few$y, nIter = 20, threads = 1, progress = FALSE,
                        prior = mireltaPrior(nullScale = 1)))
  # Genes constant over every sample (never expressed) have t = 0; 40% of
  # them leave the central quarter no width: the t law, said, in every
  # mode that reads the null, and the shifted genes are still called.
  flat <- moderatedData(1000, 4, 4, shift = 3, seed = 75)
  flat$x[601:1000, ] <- 0
  flat$y[601:1000, ] <- 0
  # (Their zero variance is warned of too, as in test-data.R.)
  unflat <- function(expr) withCallingHandlers(expr, warning = function(w)
    if (grepl("zero variance within both groups", conditionMessage(w))) invokeRestart("muffleWarning"))
  fits <- list()
  for (mode in c("mixture", "empirical", "bounded")) {
    expect_warning(fits[[mode]] <- unflat(mirelta(flat$x, flat$y, nIter = 50, threads = 1,
                                                  progress = FALSE,
                                                  prior = mireltaPrior(nullScale = mode))),
                   "the central quarter of the genes' t has no width: 400 of the 1000 usable genes")
    expect_identical(fits[[mode]]$data$moderated$nullScale, 1)
    expect_false(fits[[mode]]$data$moderated$nullReadable)
    expect_gt(sum(decideGenes(fits[[mode]])[flat$shifted] != 0), 20)
  }
  expect_true(any(grepl("t law itself (the central quarter of the genes' t has no width",
                        capture.output(suppressWarnings(print(summary(fits$mixture)))),
                        fixed = TRUE)))
  # Genes not expressed at a floor that follows the samples' library sizes
  # (voom()'s zero counts) share one t that is not 0, and are counted so.
  floor <- -3 - log2(c(0.9, 1.15, 0.8, 1.1, 1.05, 0.85, 1.2, 0.95))
  flat$x[601:1000, ] <- rep(floor[1:4], each = 400)
  flat$y[601:1000, ] <- rep(floor[5:8], each = 400)
  expect_warning(floored <- mirelta(flat$x, flat$y, nIter = 20, threads = 1, progress = FALSE),
                 "400 of the 1000 usable genes share one t, -0.246 (as genes not expressed", fixed = TRUE)
  expect_false(floored$data$moderated$nullReadable)
  # The same matrix given twice: every t is 0, nothing is called.
  expect_warning(same <- unflat(mirelta(flat$x, flat$x, nIter = 20, threads = 1,
                                        progress = FALSE)),
                 "of the 1000 usable genes have t = 0")
  expect_true(all(same$prob < 0.5))
})

test_that("the null mixture of one scale is the t law's table, and its weights find the null's scale", {
  ns <- asNamespace("Mirelta")
  set.seed(78)
  G <- 4000
  D <- rep(8, G)
  v <- runif(G, 0.4, 0.6)
  shifted <- seq_len(G) <= 400
  # Unshifted genes' t from the t law scaled by 0.8, shifted genes' from a
  # wide normal slab.
  t <- ifelse(shifted, rnorm(G, 0, 4), 0.8 * rt(G, 8))
  lambda <- c(2, 4, 8, 16)
  plain <- ns$likelihoodTable(t, v, D, lambda, 0.5, 0L)
  one <- ns$nullMixtureTable(t, v, D, lambda, 0.5, 0L, 1)
  expect_equal(one$logBF, plain$logBF, tolerance = 1e-12)
  expect_equal(one$lik, plain$lik, tolerance = 1e-12)
  expect_identical(one$weights, 1)
  # Scales 0.8 and 1: the weights go to the scale the unshifted genes have.
  two <- ns$nullMixtureTable(t, v, D, lambda, 0.5, 0L, c(0.8, 1))
  expect_equal(sum(two$weights), 1)
  expect_gt(two$weights[1], 0.8)
  # The table the chain takes: components by genes, the largest 1.
  expect_identical(dim(two$lik), c(5L, as.integer(G)))
  expect_equal(apply(two$lik, 2, max), rep(1, G))
  # Against the mixture written out in R, with genes (large D, large t)
  # where a slab component outweighs every null component by more than a
  # double holds, on 1 and 3 threads: the weights fitted beside the null's
  # own slab (normal, from nullSlabMin standard errors), the table of the
  # model's slab against them.
  t[1:6] <- c(60, -80, 45, 120, -50, 70)
  D[1:6] <- 1e4
  scales <- c(0.7, 0.85, 1, 1.2)
  fitLambda <- ns$slabGrid(t, rep(TRUE, G), ns$nullSlabMin)
  expect_identical(fitLambda[1], ns$nullSlabMin^2)
  expect_identical(ns$slabFamilies[ns$nullSlabFamily + 1L], "normal")
  fitSlab <- ns$likelihoodTable(t, v, D, fitLambda, 0.5, ns$nullSlabFamily)$logBF
  for (family in 0:1) {
    slab <- ns$likelihoodTable(t, v, D, lambda, 0.5, family)$logBF
    t2D <- t^2 / D
    nullLog <- sapply(scales, function(s) (D + 1) / 2 * (log1p(t2D) - log1p(t2D / s^2)) - log(s))
    both <- cbind(nullLog, fitSlab)
    top <- apply(both, 1, max)
    p <- ns$emShares(t(exp(both - top)), ns$nullMixtureSteps)
    w <- p[1:4] / sum(p[1:4])
    null <- log(drop(exp(nullLog - top) %*% w)) + top
    nullTop <- apply(nullLog, 1, max)
    far <- !is.finite(null)
    expect_true(any(far) && !any(far[-(1:6)]))
    null[far] <- (log(drop(exp(nullLog - nullTop) %*% w)) + nullTop)[far]
    logBF <- slab - null
    lw <- cbind(0, logBF)
    for (threads in c(1L, 3L)) {
      got <- ns$nullMixtureTable(t, v, D, lambda, 0.5, family, scales, threads)
      expect_identical(got$weights, w)
      expect_equal(got$logBF, logBF, tolerance = 1e-13)
      expect_equal(got$lik, t(exp(lw - apply(lw, 1, max))), tolerance = 1e-13)
    }
  }
  # Weights read from an even spread of the genes are those of the
  # spread's own table, and every gene is tabled with them.
  spread <- ns$evenSpread(G, 700L)
  expect_identical(range(spread), c(1, G))
  alone <- ns$nullMixtureTable(t[spread], v[spread], D[spread], lambda, 0.5, 0L, scales,
                               fitLambda = fitLambda)
  for (threads in c(1L, 3L)) {
    some <- ns$nullMixtureTable(t, v, D, lambda, 0.5, 0L, scales, threads,
                                fitLambda = fitLambda, fitGenes = 700L)
    expect_identical(some$weights, alone$weights)
    expect_identical(some$lik[, spread], alone$lik)
    expect_equal(apply(some$lik, 2, max), rep(1, G))
  }
  expect_false(isTRUE(all.equal(some$weights, got$weights)))
  expect_identical(ns$nullMixtureTable(t, v, D, lambda, 0.5, 0L, scales, fitGenes = G)$weights,
                   ns$nullMixtureTable(t, v, D, lambda, 0.5, 0L, scales)$weights)
})

test_that("the native objective of the variance prior's fit is the mixed F density, with its gradient", {
  # Genes from near-constant to wild, with a trend design, against the
  # density written out in R and central differences of it.
  set.seed(77)
  n <- 400
  nu <- sample(c(2, 4, 9), n, TRUE)
  ls2 <- log(rchisq(n, nu) / nu) + c(-40, 12, rep(0, n - 2))
  X <- cbind(1, rnorm(n), runif(n))
  eps <- 0.01
  wide <- log(eps) + dnorm(ls2, mean(ls2), 10, log = TRUE)
  fixed <- -lgamma(nu / 2) + nu / 2 * log(nu) + log1p(-eps)
  mixed <- function(p) {
    d0 <- exp(p[1])
    z <- ls2 - drop(X %*% p[-1])
    lf <- lgamma((nu + d0) / 2) - lgamma(d0 / 2) + fixed - nu / 2 * log(d0) +
      nu / 2 * z - (nu + d0) / 2 * log1p(nu * exp(z) / d0)
    -sum(log(exp(lf) + exp(wide)))
  }
  # The native side takes nu and its constant terms per distinct nu, each
  # gene's by its index.
  nus <- unique(nu)
  native <- function(p) {
    d0 <- exp(p[1])
    .Call(Mirelta:::mirelta_variance_fit, ls2, nus, X, p[-1], d0, match(nu, nus) - 1L,
          lgamma((nus + d0) / 2), digamma((nus + d0) / 2), lgamma(d0 / 2),
          digamma(d0 / 2), fixed[match(nus, nu)], wide, 1L)
  }
  for (p in list(c(log(4), 0, 0, 0), c(log(0.3), -1, 0.5, 2), c(log(500), 0.2, -0.1, 0))) {
    out <- native(p)
    expect_equal(out[1], mixed(p), tolerance = 1e-12, info = format(p))
    h <- 1e-5
    numeric <- vapply(seq_along(p), function(j) {
      e <- replace(numeric(length(p)), j, h)
      (mixed(p + e) - mixed(p - e)) / (2 * h)
    }, 0)
    expect_equal(out[-1], numeric, tolerance = 1e-6, info = format(p))
  }
})

test_that("the native search of the variance prior's fit is optim()'s L-BFGS-B, on any threads", {
  # optim() over the native objective, as an R closure, against the search
  # run natively on one team: the same points, so the same optimum, to
  # the last bit. Two distinct nu and a trend design; a fit without the
  # trend; one that stops at d0's upper bound.
  set.seed(78)
  n <- 5000
  nu <- sample(c(3, 7), n, TRUE)
  A <- runif(n, 4, 12)
  X <- cbind(1, splines::ns(A, df = 3))
  eps <- 0.01
  fixedOf <- function(nus) -lgamma(nus / 2) + nus / 2 * log(nus) + log1p(-eps)
  search <- function(ls2, X, threads) {
    nus <- unique(nu)
    at <- match(nu, nus) - 1L
    fixed <- fixedOf(nus)
    wide <- log(eps) + dnorm(ls2, mean(ls2), 10, log = TRUE)
    start <- c(log(4), median(ls2), rep(0, ncol(X) - 1L))
    lower <- c(log(0.05), rep(-Inf, ncol(X)))
    upper <- c(log(1e5), rep(Inf, ncol(X)))
    value <- function(p) {
      d0 <- exp(p[1])
      .Call(Mirelta:::mirelta_variance_fit, ls2, nus, X, p[-1], d0, at,
            lgamma((nus + d0) / 2), digamma((nus + d0) / 2), lgamma(d0 / 2),
            digamma(d0 / 2), fixed, wide, 1L)
    }
    ref <- optim(start, function(p) value(p)[1], function(p) value(p)[-1],
                 method = "L-BFGS-B", lower = lower, upper = upper)$par
    got <- .Call(Mirelta:::mirelta_variance_fit_search, ls2, nus, X, at, fixed, wide,
                 start, lower, upper, threads)
    list(ref = ref, got = got)
  }
  noisy <- log(rchisq(n, nu) / nu * rchisq(n, 5) / 5) - 0.1 * A
  exact <- log(rchisq(n, nu) / nu)  # no spread of true variances: d0 at its bound
  for (case in list(list(noisy, X), list(noisy, X[, 1, drop = FALSE]), list(exact, X))) {
    for (threads in c(1L, 3L)) {
      out <- search(case[[1]], case[[2]], threads)
      expect_identical(out$got, out$ref)
    }
  }
  expect_equal(out$got[1], log(1e5))
})

test_that("the native table of component likelihoods and the EM shares follow their formulas", {
  # Genes from the centre to far out (t = 60 with few degrees of freedom
  # puts the largest log Bayes factor near 100), unequal v and D.
  t <- c(0, 0.5, -1.5, 3, -8, 60, 2)
  v <- c(0.4, 0.4, 0.3, 0.5, 0.4, 0.2, 1)
  D <- c(6, 6, 4.5, 12, 6, 3, 30)
  lambda <- 4 * 2^(0:5)
  vbar <- 0.4
  normal <- sapply(lambda, function(l) {
    r <- v / (v + l * vbar)
    0.5 * log(r) + (D + 1) / 2 * (log1p(t^2 / D) - log1p(t^2 * r / D))
  })
  moment <- normal + sapply(lambda, function(l) {
    r <- v / (v + l * vbar)
    log(r) + log1p((1 - r) * (D + 1) * (t^2 / D) / (1 + r * t^2 / D))
  })
  for (family in 0:1) {
    tab <- Mirelta:::likelihoodTable(t, v, D, lambda, vbar, family)
    logBF <- if (family == 0L) normal else moment
    expect_equal(tab$logBF, logBF, tolerance = 1e-14)
    top <- pmax(0, apply(logBF, 1, max))
    expect_equal(tab$lik, t(cbind(exp(-top), exp(logBF - top))), tolerance = 1e-14)
    expect_true(all(tab$lik >= 0 & tab$lik <= 1))
    expect_identical(apply(tab$lik, 2, max), rep(1, length(t)))
    # The likelihoods alone are the same numbers.
    alone <- Mirelta:::likelihoodTable(t, v, D, lambda, vbar, family, logBF = FALSE)
    expect_null(alone$logBF)
    expect_identical(alone$lik, tab$lik)
  }

  # Those formulas against the model itself: the Bayes factor of a gene's
  # difference d and sum of squares S (nu degrees of freedom), with the
  # effect and the variance integrated out numerically, under the variance
  # prior scaled inverse chi-square(d0, s02).
  d0 <- 4; s02 <- 0.5; l <- 4; vb <- 0.5
  for (g in list(c(d = 0.3, S = 2, nu = 4, v = 0.5), c(d = -2.5, S = 3, nu = 6, v = 0.4),
                 c(d = 4, S = 1.5, nu = 4, v = 0.6))) {
    d <- g[["d"]]; S <- g[["S"]]; nu <- g[["nu"]]; v1 <- g[["v"]]
    prior <- function(s2) stats::dgamma(1 / s2, d0 / 2, d0 * s02 / 2) / s2^2
    spread <- function(s2) stats::dchisq(S / s2, nu) / s2
    slab <- function(s2, moment) {
      w <- l * vb * s2
      if (!moment) return(stats::dnorm(d, 0, sqrt((v1 + l * vb) * s2)))
      stats::integrate(function(a) a^2 / w * stats::dnorm(a, 0, sqrt(w)) *
                         stats::dnorm(d, a, sqrt(v1 * s2)), -Inf, Inf, rel.tol = 1e-11)$value
    }
    marginal <- function(f) stats::integrate(Vectorize(function(s2) f(s2) * spread(s2) * prior(s2)),
                                             0, Inf, rel.tol = 1e-10)$value
    spike <- marginal(function(s2) stats::dnorm(d, 0, sqrt(v1 * s2)))
    DD <- d0 + nu
    tt <- d / sqrt((d0 * s02 + S) / DD * v1)
    for (family in 0:1) {
      bf <- marginal(function(s2) slab(s2, family == 1L)) / spike
      expect_equal(Mirelta:::likelihoodTable(tt, v1, DD, l, vb, family)$logBF[1, 1],
                   log(bf), tolerance = 1e-6, info = paste(family, d))
    }
  }

  # EM shares against the same steps in R, and against the fixed point they
  # converge to on a table where it is known: half the genes fit only the
  # first component, half only the second.
  emR <- function(lik, n) {
    p <- rep(1 / nrow(lik), nrow(lik))
    for (i in seq_len(n)) {
      w <- lik * p
      p <- rowMeans(w / rep(colSums(w), each = nrow(lik)))
    }
    p
  }
  tab <- Mirelta:::likelihoodTable(t, v, D, lambda, vbar, 1L)
  expect_equal(Mirelta:::emShares(tab$lik, 7L), emR(tab$lik, 7L), tolerance = 1e-13)
  split <- cbind(matrix(c(1, 0, 0), 3, 30), matrix(c(0, 1, 0), 3, 10))
  expect_equal(Mirelta:::emShares(split, 1L), c(0.75, 0.25, 0))
  expect_equal(Mirelta:::emShares(split, 0L), rep(1 / 3, 3))
})

# --- the set-up's steps -----------------------------------------------------------

test_that("the moderated t, its posterior variance and degrees of freedom are limma's, with missing values and both kinds of weights", {
  skip_if_not_installed("limma")
  set.seed(48)
  G <- 400; nx <- 3; ny <- 4
  E <- matrix(rnorm(G * (nx + ny), 7, sqrt(1 / rgamma(G, 3, 1))), G)
  E[1:40, nx + 1:ny] <- E[1:40, nx + 1:ny] + 2
  E[sample(length(E), 60)] <- NA
  E[5, 1:nx] <- NA   # no measurement left in the reference group
  ow <- matrix(runif(length(E), 0.3, 2), G)
  gw <- runif(G, 0.5, 3)
  group <- factor(rep(c("a", "b"), c(nx, ny)))
  ns <- asNamespace("Mirelta")
  data <- ns$mireltaData(new("EList", list(E = E, weights = ow)), group, NULL)
  data$w <- gw
  st <- ns$moderatedStats(data)
  # limma's fit of the same measurements on weights ow * gw, moderated with
  # its own prior, which the model is given on the user's scale.
  design <- stats::model.matrix(~group)
  lfit <- limma::eBayes(suppressWarnings(limma::lmFit(E, design, weights = ow * gw)))
  ok <- is.finite(lfit$t[, 2])
  prior <- mireltaPrior(df0 = lfit$df.prior, s02 = lfit$s2.prior)
  vp <- ns$variancePrior(st, prior, exp(mean(log(gw))))
  mt <- ns$moderatedT(st, vp$df0, vp$s02)
  expect_identical(mt$use, ok)
  expect_false(mt$use[5])
  expect_equal(mt$t[ok], unname(lfit$t[ok, 2]), tolerance = 1e-10)
  expect_equal(mt$D[ok], unname(lfit$df.total[ok]), tolerance = 1e-12)
  # s2post on the model's scale, times the weights' and the data's scales.
  expect_equal(mt$s2post[ok] * exp(mean(log(gw))) * st$scale^2, unname(lfit$s2.post[ok]),
               tolerance = 1e-10)
  # A prior fitted to the genes: its df0 held at 1e6 at most.
  expect_identical(ns$variancePrior(st, mireltaPrior(df0 = 1e9, s02 = 1), 1)$df0, 1e6)
  fitted <- ns$variancePrior(st, mireltaPrior(), exp(mean(log(gw))))
  expect_true(fitted$trend)
  expect_length(fitted$s02, G)
  expect_false(ns$variancePrior(st, mireltaPrior(trend = FALSE), 1)$trend)
})

test_that("the slab grid doubles from slabMin^2 to twice the 99.5% point of the used genes' t^2, within its limits", {
  ns <- asNamespace("Mirelta")
  grid <- function(t, use = rep(TRUE, length(t)), slabMin = 2)
    ns$slabGrid(t, use, slabMin)
  # 99.5% of 1000 genes' t^2 at 100: up to 200, so 4, 8, ..., 128.
  t <- rep(c(1, 10), c(990, 10))
  expect_identical(grid(t), 4 * 2^(0:5))
  # An unused gene's t counts for nothing, however large.
  expect_identical(grid(c(t, 1e6), c(rep(TRUE, 1000), FALSE)), 4 * 2^(0:5))
  # At least up to 8 slabMin^2; no used gene: as if t^2 were 1.
  expect_identical(grid(rep(0.1, 1000)), 4 * 2^(0:3))
  expect_identical(grid(t, rep(FALSE, 1000)), 4 * 2^(0:3))
  expect_identical(grid(t, slabMin = 0.5), 0.25 * 2^(0:9))
  # At most kMaxSlabs components.
  expect_identical(length(grid(rep(1e12, 1000))), ns$kMaxSlabs)
})

test_that("the null's scale is read from the central quarter net of the shifted genes, and bounded by the residual correlation", {
  ns <- asNamespace("Mirelta")
  read <- function(frac, seed = 1) {
    set.seed(seed)
    G <- 5000
    t <- 1.3 * rt(G, 10)
    k <- round(frac * G)
    if (k) t[1:k] <- t[1:k] + sample(c(-1, 1), k, TRUE) * runif(k, 5, 10)
    use <- rep(TRUE, G)
    D <- rep(10, G)
    quarter <- ns$centralQuarter(t, use, D)
    list(quarter = quarter,
         tau = ns$empiricalNullScale(t, use, rep(0.5, G), D, quarter, 0.5, 1L, 2))
  }
  # Null genes of a t law scaled by 1.3: the quarter's own spread, barely
  # corrected.
  none <- read(0)
  expect_lt(abs(none$quarter$spread - 1.3), 0.03)
  expect_lt(abs(none$tau - none$quarter$spread), 0.01)
  # A tenth of the genes shifted widen the quarter by over 0.1; the read
  # scale takes most of that off.
  tenth <- read(0.1)
  expect_gt(tenth$quarter$spread - 1.3, 0.1)
  expect_lt(abs(tenth$tau - 1.3), 0.06)
  # The bound: 1 +- 2 sqrt(2) alpha in variance, the t law without alpha
  # or with fewer than 100 genes.
  bound <- function(tau, alpha, readable = TRUE) ns$boundNullScale(tau, alpha, readable)
  cases <- list(list(1.5, 0.1, sqrt(1 + 2 * sqrt(2) * 0.1)),
                list(0.5, 0.1, sqrt(1 - 2 * sqrt(2) * 0.1)),
                list(1.05, 0.1, 1.05),
                list(0.1, 0.5, 0.5),
                list(1.5, NA_real_, 1))
  for (case in cases)
    expect_equal(bound(case[[1]], case[[2]]), case[[3]], info = format(unlist(case)))
  expect_identical(bound(1.1, 0.1, readable = FALSE), 1)
})

test_that("results do not depend on the data's scale and location or on the weights' scale", {
  d <- moderatedData(600, 3, 4, shift = 3, seed = 46)
  fitOf <- function(x, y, weights = NULL) {
    set.seed(8)
    mirelta(x, y, weights = weights, nIter = 200, threads = 1, progress = FALSE)
  }
  base <- fitOf(d$x, d$y)
  w <- rep_len(c(1, 2, 0.5), 600)
  weighted <- fitOf(d$x, d$y, w)
  for (case in list(list(a = 1e-120, b = 0), list(a = 1e150, b = 3e150),
                    list(a = 1, b = -1e4))) {
    moved <- fitOf(case$a * d$x + case$b, case$a * d$y + case$b)
    expect_equal(moved$prob, base$prob, tolerance = 1e-8)
    expect_equal(moved$estimates$Shift, case$a * base$estimates$Shift, tolerance = 1e-6)
  }
  expect_equal(fitOf(d$x, d$y, 10 * w)$prob, weighted$prob, tolerance = 1e-8)
  expect_false(isTRUE(all.equal(weighted$prob, base$prob)))
})

test_that("one near-constant gene or a few wild ones leave the variance prior and the others' probabilities in place", {
  d <- moderatedData(1500, 3, 3, shift = 3, seed = 47)
  # Read against the t law itself, so that only the variance prior can
  # carry the odd genes' effect to the others; the null's scale read from
  # the data (the default) moves with the t of all genes, by little.
  fitOf <- function(x, y, nullScale = 1) {
    set.seed(10)
    mirelta(x, y, nIter = 4000, threads = 1, progress = FALSE,
            prior = mireltaPrior(nullScale = nullScale))
  }
  base <- fitOf(d$x, d$y)
  scaleOf <- function(x, y)
    suppressWarnings(fitOf(x, y, "bounded"))$data$moderated$nullScale
  baseScale <- scaleOf(d$x, d$y)
  flat <- d
  flat$x[1, ] <- 7
  flat$y[1, ] <- c(7, 7, 7 + 1e-9)
  wild <- d
  wild$x[2:4, ] <- wild$x[2:4, ] + c(-1, 1, 0) * 1e4
  for (case in list(flat, wild)) {
    # The flat gene is left out of the variance prior's fit, with a warning.
    if (identical(case, flat))
      expect_warning(fit <- fitOf(case$x, case$y),
                     "\"g0001\", at 5.1e-19 times it): left out", fixed = TRUE)
    else fit <- fitOf(case$x, case$y)
    expect_equal(fit$data$moderated$df0, base$data$moderated$df0, tolerance = 0.02)
    # The rest move by no more than the Monte Carlo error of the two runs
    # (their chains part ways once any likelihood differs).
    change <- abs(fit$prob - base$prob)[-(1:4)]
    noise <- sqrt(fit$estimates$MCSE^2 + base$estimates$MCSE^2)[-(1:4)]
    expect_lt(max(change), 0.05)
    expect_lt(mean(change), 4 * mean(noise) + 0.002)
    expect_equal(scaleOf(case$x, case$y), baseScale, tolerance = 0.02)
  }
})

test_that("the set-up's fits read an even spread of the genes, and every gene is moderated with them", {
  ns <- asNamespace("Mirelta")
  # Genes in random order of mean level, their prior scale falling with
  # it, d0 = 5.
  set.seed(81)
  G <- 6000
  A <- runif(G, 4, 12)
  s02 <- exp(-1 - 0.3 * (A - 8))
  sigma2 <- s02 * 5 / rchisq(G, 5)
  st <- list(S = sigma2 * rchisq(G, 6), nu = rep(6, G), A = A, usable = rep(TRUE, G),
             d = rnorm(G) * sqrt(sigma2 * 0.4), v = rep(0.4, G))
  st$d[1:600] <- st$d[1:600] + 3 * sqrt(sigma2[1:600] * 0.4)
  all <- ns$fitVariancePrior(st, TRUE)
  expect_identical(ns$fitVariancePrior(st, TRUE, fitGenes = G), all)
  part <- ns$fitVariancePrior(st, TRUE, fitGenes = 1500L)
  expect_length(part$s02, G)
  expect_equal(part$df0, all$df0, tolerance = 0.1)
  expect_lt(max(abs(log(part$s02 / all$s02))), 0.15)
  expect_lt(cor(log(part$s02), A), -0.99)
  # The null's read scale, from the EM over a spread of the genes.
  mt <- ns$moderatedT(st, all$df0, all$s02)
  quarter <- ns$centralQuarter(mt$t, mt$use, mt$D)
  read <- function(fitGenes)
    ns$empiricalNullScale(mt$t, mt$use, st$v, mt$D, quarter, 0.4, 1L, 1.75, fitGenes = fitGenes)
  expect_identical(read(G), read(ns$setupFitGenes))
  expect_lt(abs(read(1500L) - read(G)), 0.02)
  expect_identical(ns$evenSpread(5, 10), 1:5)
  expect_identical(ns$evenSpread(10, 4), c(1, 4, 7, 10))
})

test_that("a gene weight beyond 1e100 is refused, and an extreme one within it leaves the prior and the other genes' statistics where they are", {
  # Genes of one variance (the prior's degrees of freedom at their cap),
  # where the prior is the most sensitive to one gene far out.
  set.seed(51)
  n <- 150
  x <- matrix(rnorm(n * 3, 7), n)
  y <- matrix(rnorm(n * 3, 7), n)
  y[1:15, ] <- y[1:15, ] + 3
  rownames(x) <- rownames(y) <- sprintf("g%03d", 1:n)
  fitOf <- function(x, y, weights = NULL) {
    set.seed(9)
    mirelta(x, y, weights = weights, nIter = 100, threads = 1, progress = FALSE)
  }
  weightOn <- function(w) replace(rep(1, n), 50, w)
  for (w in c(1e200, 1e-101))
    expect_error(fitOf(x, y, weightOn(w)),
                 sprintf("'weights' are relative precisions and must lie from 1e-100 to 1e+100: 1 weight is outside (first \"g050\", %g)", w),
                 fixed = TRUE)
  # Within the range the weighted gene is left out of the variance prior's
  # fit, and the others' statistics are those of the data without it.
  without <- fitOf(x[-50, ], y[-50, ])
  for (w in c(1e20, 1e100, 1e-100)) {
    expect_warning(fit <- fitOf(x, y, weightOn(w)),
                   "check its measurements and weights", fixed = TRUE)
    mod <- fit$data$moderated
    expect_identical(mod$df0, without$data$moderated$df0, info = format(w))
    expect_equal(mod$t[-50], without$data$moderated$t, tolerance = 1e-6, info = format(w))
    expect_true(all(is.finite(fit$prob)) && all(is.finite(fit$estimates$Shift)), info = format(w))
  }
})

test_that("coda reads the chains' record: traces, effective sizes and the scale reduction", {
  d <- moderatedData(500, 3, 3, shift = 3, seed = 48)
  set.seed(12)
  fit <- mirelta(d$x, d$y, nIter = 400, burnIn = 100, chains = 3, threads = 1,
                 progress = FALSE)
  ml <- coda::as.mcmc.list(fit)
  expect_s3_class(ml, "mcmc.list")
  expect_identical(coda::nchain(ml), 3L)
  expect_identical(coda::varnames(ml), c("share", "slabScale", "slabGenes"))
  expect_identical(coda::niter(ml), 300L)
  expect_identical(start(ml), 101)
  expect_true(all(ml[[1]][, "share"] > 0 & ml[[1]][, "share"] < 1))
  expect_identical(as.numeric(ml[[2]][, "slabGenes"]),
                   unname(fit$chains[[2]]$trace[, 3]))
  g <- coda::gelman.diag(ml[, 1:2], autoburnin = FALSE)
  expect_true(all(is.finite(g$psrf)))
  expect_error(coda::as.mcmc(fit), "as.mcmc.list")
  single <- coda::as.mcmc(mirelta(d$x, d$y, nIter = 50, progress = FALSE))
  expect_identical(coda::niter(single), 25L)
  # Two chains interrupted while the second had not started: the list
  # holds the one with a record, and as.mcmc() reads no part of the fit.
  old <- options(mirelta.chunkSweeps = 50, mirelta.afterChunk = function(sweep)
    if (sweep >= 200) signalCondition(structure(list(message = "", call = NULL),
                                                class = c("interrupt", "condition"))))
  set.seed(12)
  cut <- suppressWarnings(mirelta(d$x, d$y, nIter = 400, burnIn = 100, chains = 2, cores = 1,
                                  threads = 1, progress = FALSE))
  options(old)
  expect_identical(cut$sweeps, c(200L, 0L))
  expect_identical(coda::nchain(coda::as.mcmc.list(cut)), 1L)
  expect_error(coda::as.mcmc(cut), "the fit has 2 chains: use coda::as.mcmc.list(fit)", fixed = TRUE)
  expect_error(coda::as.mcmc.list(mirelta(d$x, d$y, nIter = 20, model = "marginal",
                                          progress = FALSE)), "moderated")
})

test_that("a run too short to estimate its Monte Carlo error or to compare its chains says so, never 0, and a longer one reports both", {
  d <- moderatedData(300, 3, 3, shift = 3, seed = 52)
  warningsOf <- function(code) {
    seen <- character(0)
    value <- withCallingHandlers(code, warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = seen)
  }
  set.seed(13)
  one <- mirelta(d$x, d$y, nIter = 1, burnIn = 0, threads = 1, progress = FALSE)
  expect_true(one$completed)
  expect_true(all(is.na(one$estimates$MCSE)))
  out <- capture.output(print(one))
  expect_true(any(grepl("1 chain, 1 sweep (burn-in 0)", out, fixed = TRUE)))
  expect_true(any(grepl("error     the Monte Carlo error is not estimable: a chain that retained 1 sweep is too short",
                        out, fixed = TRUE)))
  s <- warningsOf(summary(one))
  expect_identical(s$warnings, "the Monte Carlo error of the probabilities cannot be estimated from 1 sweep retained by a chain (20 or more are needed): run longer with update(fit, nIter = ...)")
  out <- capture.output(print(s$value))
  expect_true(any(grepl("largest Monte Carlo error of a probability: not estimable", out, fixed = TRUE)))

  set.seed(14)
  two <- mirelta(d$x, d$y, nIter = 2, burnIn = 0, chains = 2, threads = 1, progress = FALSE)
  expect_true(all(is.na(two$estimates$MCSE)))
  s <- warningsOf(summary(two))
  expect_match(s$warnings[1], "the chains cannot be compared yet (their common record holds 2 retained sweeps, fewer than 10)",
               fixed = TRUE)
  expect_match(s$warnings[2], "cannot be estimated from 2 sweeps", fixed = TRUE)
  out <- capture.output(print(s$value))
  expect_true(any(grepl("potential scale reduction across chains: not computed: the chains' common record holds 2 retained sweeps, and it needs 10 or more",
                        out, fixed = TRUE)))

  longer <- update(two, nIter = 300)
  expect_true(all(is.finite(longer$estimates$MCSE)))
  out <- capture.output(print(suppressWarnings(summary(longer))))
  expect_true(any(grepl("potential scale reduction across chains: share [0-9.]+, slabScale [0-9.]+$", out)))
  expect_true(any(grepl("largest Monte Carlo error of a probability: 0\\.[0-9]", out)))
  expect_false(any(grepl("not estimable|not computed|error     ", out)))
  # The other models keep no record: the summary says so.
  counted <- mirelta(d$x, d$y, nIter = 20, chains = 2, model = "marginal", progress = FALSE)
  expect_true(any(grepl("potential scale reduction across chains: not computed: only the moderated model keeps a record",
                        capture.output(print(summary(counted))), fixed = TRUE)))
})

test_that("the Bayesian FDR sums the spike's probabilities, exact where 1 - Prob has no digits left", {
  d <- moderatedData(300, 6, 6, shift = 25, seed = 53)
  set.seed(15)
  fit <- mirelta(d$x, d$y, nIter = 200, threads = 1, progress = FALSE)
  tab <- topGenes(fit, Inf, sort.by = "none")
  null <- fit$estimates$NullProb
  o <- order(-fit$prob, -fit$estimates$LogOdds)
  expect_equal(tab$BFDR[o], cumsum(null[o]) / seq_along(o), tolerance = 1e-12)
  # The top genes sit at a probability of 1 in doubles, and their spike's
  # probability well below what 1 - Prob can hold.
  expect_identical(1 - fit$prob[o[1:3]], c(0, 0, 0), ignore_attr = TRUE)
  expect_true(all(null[o[1:3]] > 0 & null[o[1:3]] < 1e-16))
  expect_true(all(tab$BFDR[o[1:3]] > 0))
  expect_equal(null[fit$data$moderated$use], 1 - fit$prob[fit$data$moderated$use], tolerance = 1e-12,
               ignore_attr = TRUE)
})

test_that("the moderated model refuses what it cannot take, naming the argument", {
  d <- moderatedData(50, 3, 3, shift = 2, seed = 49)
  cases <- list(
    list(quote(mirelta(d$x, d$y, start = list(alfa = numeric(50)))), "'start'"),
    list(quote(mirelta(d$x, d$y, rng = "fast")), "'rng'"),
    list(quote(mirelta(d$x, d$y, model = "marginal", rng = "native")), "rng"),
    list(quote(mirelta(d$x, d$y, threads = 0)), "'threads'"),
    list(quote(mireltaPrior(df0 = 4)), "'df0' and 's02'"),
    list(quote(mireltaPrior(slabMin = 0)), "'slabMin'"),
    list(quote(mireltaPrior(trend = NA)), "'trend'"),
    list(quote(mireltaPrior(nullScale = "wide")), "'nullScale'"),
    list(quote(mireltaPrior(nullScale = c("bounded", "empirical"))), "'nullScale'"),
    list(quote(mireltaPrior(slab = "cauchy")), "'slab'"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  # A prior object saved before the null's scale was a setting reads the
  # t law, as then.
  old <- mireltaPrior()
  old$nullScale <- NULL
  many <- moderatedData(300, 3, 3, shift = 2, seed = 50)
  expect_identical(mirelta(many$x, many$y, nIter = 20, prior = old,
                           progress = FALSE)$data$moderated$nullScale, 1)
  # A variance prior given: no fit from the data, the run still goes.
  fit <- mirelta(d$x, d$y, nIter = 40,
                 prior = mireltaPrior(df0 = 4, s02 = 0.5, nullScale = 1), progress = FALSE)
  expect_identical(fit$data$moderated$df0, 4)
})

test_that("the chains' component means are their sums averaged as whole matrices", {
  set.seed(31)
  a <- matrix(runif(5 * 40) * 30, 5)
  b <- matrix(runif(5 * 40) * 70, 5)
  whole <- (a / 30 + b / 70) / 2
  means <- Mirelta:::componentMeans(list(a, b), c(30L, 70L), 7L, 20L)
  expect_identical(means, t(whole[, 7:26]))
  expect_identical(Mirelta:::componentMeans(list(a, b), c(30, 70), spikeOnly = TRUE),
                   whole[1, ])
  expect_identical(Mirelta:::componentMeans(list(a), 30)[, 3], a[3, ] / 30)
  expect_error(Mirelta:::componentMeans(list(a, b), c(30, 70), 30L, 20L), "not within the 40")
  expect_error(Mirelta:::componentMeans(list(a, b[, -1]), c(30, 70)), "of one shape")
  expect_error(Mirelta:::componentMeans(list(a), 0), "'retained' must be above 0")
})

test_that("a finished chain gives its state as it was and runs no more sweeps", {
  d <- moderatedData(300, 3, 3, shift = 3, seed = 46)
  set.seed(8)
  fit <- mirelta(d$x, d$y, nIter = 60, threads = 1, progress = FALSE)
  mod <- fit$data$moderated
  open <- function() .Call(Mirelta:::mirelta_moderated_chain, mod$lik, mod$conc, mod$lambda,
                           0L, fit$chains[[1]][Mirelta:::moderatedStateNames])
  held <- open()
  invisible(.Call(Mirelta:::mirelta_moderated_chunk, held, 25L, 30L, 1L))
  before <- .Call(Mirelta:::mirelta_moderated_state, held)
  .Call(Mirelta:::mirelta_moderated_finish, held)
  expect_identical(.Call(Mirelta:::mirelta_moderated_state, held), before)
  expect_identical(.Call(Mirelta:::mirelta_moderated_check, held, 1L), character(0))
  expect_error(.Call(Mirelta:::mirelta_moderated_chunk, held, 1L, 30L, 1L),
               "the chain's run is finished")
  # The same sweeps on a chain opened again from that state.
  again <- open()
  invisible(.Call(Mirelta:::mirelta_moderated_chunk, again, 25L, 30L, 1L))
  expect_identical(.Call(Mirelta:::mirelta_moderated_state, again), before)
  .Call(Mirelta:::mirelta_moderated_release, held)
  .Call(Mirelta:::mirelta_moderated_release, again)
})
