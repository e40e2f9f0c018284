# Tests of the R interface: mirelta() against the native entry .C("Gibbs"),
# continuing fits with update(), chains run in parallel, interrupts, the
# refusal of bad input and the two ways of giving the groups.

# --- fixtures and helpers -------------------------------------------------------

# Two groups of measurements around a per-gene baseline; the comparison group
# is shifted by a mix of no, small and large effects, so that some genes move
# between spike and slab during a run. Row names g001, g002, ...
interfaceData <- function(nGen, nX, nY, seed) {
  set.seed(seed)
  base <- rnorm(nGen, 6, 1)
  effect <- rep_len(c(0, 0, 0.5, -0.8, 1.2, 0, 3, -0.4, 0, 0.9, 0), nGen)
  noise <- rep_len(c(0.5, 1, 1.5), nGen)
  x <- matrix(rnorm(nGen * nX, base, noise), nGen)
  y <- matrix(rnorm(nGen * nY, base + effect, noise), nGen)
  rownames(x) <- sprintf("g%03d", seq_len(nGen))
  list(x = x, y = y, w = rep_len(c(1, 0.5, 2, 1.5, 0.75, 3), nGen))
}

# Runs code with the given options set, putting the old values back after.
withOptions <- function(opts, code) {
  old <- options(opts)
  on.exit(options(old))
  code
}

sessionSeed <- function() get(".Random.seed", envir = globalenv())

# Generator states are 626 integers; a failure names the case, not the diff.
expectSeed <- function(seed, expected, what)
  expect(identical(seed, expected), paste0(what, ": the session's .Random.seed differs"))

# The native entry on the same numbers that mirelta() is given.
gibbsProbs <- function(d, nIter, burnIn, prior, start) {
  .C("Gibbs",
     nGen = nrow(d$x), nX = ncol(d$x), nY = ncol(d$y),
     nIter = as.integer(nIter), w = as.double(d$w),
     X = as.double(d$x), Y = as.double(d$y),
     alfa = as.double(start$alfa), beta = as.double(start$beta),
     sgmAlfa = as.double(start$sgmAlfa), aSgm = prior$aSgm, bSgm = prior$bSgm,
     rho = as.double(start$rho), muPi = prior$muPi, phiPi = prior$phiPi,
     kRho = prior$kRho, reservedA = 0, burnIn = as.double(burnIn),
     reservedB = 0, probAlfa = double(nrow(d$x)), PACKAGE = "Mirelta")$probAlfa
}

# What must agree between two fits that claim to be the same run.
fitCore <- function(fit)
  fit[c("prob", "chainProb", "chains", "sweeps", "nIter", "burnIn", "completed")]

# An afterChunk hook that raises a real interrupt (SIGINT to this process)
# after the n-th chunk of the run, counting over all chains.
interruptAfterChunk <- function(n) {
  chunks <- 0
  function(sweep) {
    chunks <<- chunks + 1
    if (chunks == n) {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(2)  # the pending interrupt ends the sleep at once
    }
  }
}

# --- mirelta() is the native sampler ------------------------------------------

test_that("one pointwise chain gives the shares and generator state of .C('Gibbs') for any chunking", {
  d <- interfaceData(2001, 3, 5, seed = 21)
  prior <- mireltaPrior(aSgm = 2, bSgm = 0.5, muPi = 0.4, phiPi = 3, kRho = 150)
  start <- list(alfa = rep_len(c(0, 0.7, 0, -1.1, 2), 2001), beta = rowMeans(d$x),
                sgmAlfa = 0.8, rho = 0.2)
  nIter <- 61
  burnIn <- 17

  set.seed(404)
  expected <- gibbsProbs(d, nIter, burnIn, prior, start)
  expectedSeed <- sessionSeed()
  # The fixture must make genes flip, or equal shares would prove little.
  expect_gt(sum(expected > 0 & expected < 1), 100)

  chunkings <- list("one sweep per chunk" = 1, "the whole run in one chunk" = nIter,
                    "adaptive default" = NULL)
  for (name in names(chunkings)) {
    ends <- integer(0)
    fit <- withOptions(
      list(mirelta.chunkSweeps = chunkings[[name]],
           mirelta.afterChunk = function(sweep) ends <<- c(ends, sweep)), {
        set.seed(404)
        mirelta(d$x, d$y, weights = d$w, nIter = nIter, burnIn = burnIn,
                prior = prior, start = start, model = "pointwise", progress = FALSE)
      })
    expect_identical(unname(fit$prob), expected, info = name)
    expectSeed(sessionSeed(), expectedSeed, name)
    expect_true(fit$completed, info = name)
    # The chunking asked for is the one that ran.
    if (identical(chunkings[[name]], 1)) expect_identical(ends, seq_len(nIter))
    if (identical(chunkings[[name]], nIter)) expect_identical(ends, as.integer(nIter))
    if (is.null(chunkings[[name]])) {
      expect_gt(length(ends), 1)
      expect_identical(ends[length(ends)], as.integer(nIter))
    }
  }
})

# --- update() continues a run exactly ----------------------------------------

test_that("update() by c sweeps gives the run of a + c sweeps, whatever the session draws in between", {
  d <- interfaceData(40, 3, 4, seed = 22)
  prior <- mireltaPrior(kRho = 6)
  runs <- list("one chain" = list(chains = 1, model = "pointwise"),
               "two chains" = list(chains = 2, model = "pointwise"),
               "two chains, marginal effects" = list(chains = 2, model = "marginal"))
  for (name in names(runs)) {
    run <- runs[[name]]
    fitFor <- function(nIter)
      mirelta(d$x, d$y, weights = d$w, nIter = nIter, burnIn = 9, prior = prior,
              chains = run$chains, model = run$model, progress = FALSE)
    set.seed(77)
    whole <- fitFor(23 + 18)

    set.seed(77)
    first <- fitFor(23)
    runif(5)
    before <- sessionSeed()
    continued <- update(first, nIter = 18)
    expectSeed(sessionSeed(), before, name)

    expect_identical(fitCore(continued), fitCore(whole), info = name)
    expect_true(any(whole$prob > 0 & whole$prob < 1), info = name)
  }
})

# --- chains in parallel ---------------------------------------------------------

test_that("three chains agree serially, forked and on a PSOCK cluster, repeat from the seed and differ", {
  d <- interfaceData(150, 4, 3, seed = 23)
  fitWith <- function(seed, ...) {
    set.seed(seed)
    fit <- mirelta(d$x, d$y, weights = d$w, nIter = 50, burnIn = 10, chains = 3,
                   prior = mireltaPrior(kRho = 20), model = "marginal",
                   progress = FALSE, ...)
    list(core = fitCore(fit), seed = sessionSeed())
  }
  serial <- fitWith(5, cores = 1)
  # Named no back-end, the chains run on BiocParallel's registered one.
  expect_identical(fitWith(5), serial)
  expect_false(identical(fitWith(6)$core$prob, serial$core$prob))

  chainProb <- serial$core$chainProb
  expect_identical(dim(chainProb), c(150L, 3L))
  for (pair in list(c(1, 2), c(1, 3), c(2, 3))) {
    expect_false(identical(chainProb[, pair[1]], chainProb[, pair[2]]))
    expect_false(identical(serial$core$chains[[pair[1]]]$alfa,
                           serial$core$chains[[pair[2]]]$alfa))
  }

  skip_on_os("windows")
  expect_identical(fitWith(5, cores = 2), serial)

  cl <- parallel::makeCluster(2, type = "PSOCK")
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # The workers look where this session found the package.
  parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)), .libPaths())
  expect_identical(fitWith(5, cluster = cl), serial)
})

# --- interrupts -------------------------------------------------------------------

test_that("an interrupted run keeps its sweeps, warns, and update() finishes it exactly", {
  skip_on_os("windows")
  d <- interfaceData(60, 3, 5, seed = 24)
  # Chunks of 5 sweeps; the chains run one after the other (cores = 1).
  cases <- list(
    "one chain" = list(chains = 1, chunk = 3, sweeps = 15L),
    "two chains, stopped in the first" = list(chains = 2, chunk = 4, sweeps = c(20L, 0L)),
    "two chains, stopped in the second" = list(chains = 2, chunk = 14, sweeps = c(60L, 10L)))
  for (name in names(cases)) {
    case <- cases[[name]]
    run <- function(nIter)
      mirelta(d$x, d$y, weights = d$w, nIter = nIter, burnIn = 8,
              chains = case$chains, cores = 1, progress = FALSE)

    set.seed(31)
    whole <- withOptions(list(mirelta.chunkSweeps = 5), run(60))

    set.seed(31)
    expect_warning(
      partial <- withOptions(list(mirelta.chunkSweeps = 5,
                                  mirelta.afterChunk = interruptAfterChunk(case$chunk)),
                             run(60)),
      "interrupted", info = name)
    expect_false(partial$completed, info = name)
    expect_identical(partial$sweeps, case$sweeps, info = name)
    expect_identical(partial$nIter, 60L, info = name)

    # What it holds is what a run of that length would hold.
    if (case$chains == 1) {
      set.seed(31)
      short <- run(15)
      expect_identical(partial$chains, short$chains, info = name)
      expect_identical(partial$prob, short$prob, info = name)
    }

    expect_no_warning(finished <- update(partial))
    expect_true(finished$completed, info = name)
    expect_identical(fitCore(finished), fitCore(whole), info = name)
  }
})

# --- refusing bad input ---------------------------------------------------------

test_that("every bad input is refused, naming the argument, before anything is drawn", {
  d <- interfaceData(12, 3, 4, seed = 25)
  both <- cbind(d$x, d$y)
  goodArgs <- list(x = d$x, y = d$y, nIter = 20, progress = FALSE)
  runWith <- function(...) {
    args <- goodArgs
    changes <- list(...)
    args[names(changes)] <- changes
    do.call(mirelta, args)
  }
  withNA <- function(m, value) { m[2, 2] <- value; m }
  fit <- runWith(nIter = 6, burnIn = 2)
  stopped <- parallel::makeCluster(1, type = "PSOCK")
  parallel::stopCluster(stopped)

  cases <- list(
    # x and y
    "x a character matrix" = list(quote(runWith(x = matrix("1", 12, 3))), "'x'"),
    "x a list" = list(quote(runWith(x = as.list(d$x[, 1]))), "'x'"),
    "x a plain vector" = list(quote(runWith(x = d$x[, 1])), "'x'"),
    "x a data frame with two text columns" =
      list(quote(runWith(x = data.frame(a = d$x[, 1], b = letters[1:12],
                                        c = LETTERS[1:12]))), "'x'"),
    "y a logical matrix" = list(quote(runWith(y = d$y > 6)), "'y'"),
    "y a plain vector" = list(quote(runWith(y = d$y[, 1])), "'y'"),
    "y with a row fewer" = list(quote(runWith(y = d$y[-1, ])), "'y'"),
    "x with no rows" = list(quote(runWith(x = d$x[0, ], y = d$y[0, ])), "'x'"),
    "x missing a value" = list(quote(runWith(x = withNA(d$x, NA), model = "marginal")), "'x'"),
    "x with NaN" = list(quote(runWith(x = withNA(d$x, NaN), model = "marginal")), "'x'"),
    "y with Inf" = list(quote(runWith(y = withNA(d$y, Inf))), "'y'"),
    "y with -Inf" = list(quote(runWith(y = withNA(d$y, -Inf))), "'y'"),
    "x with no columns" = list(quote(runWith(x = d$x[, 0])), "'x'"),
    "y with no columns" = list(quote(runWith(y = d$y[, 0])), "'y'"),
    # weights
    "weights missing a value" = list(quote(runWith(weights = replace(d$w, 3, NA))), "'weights'"),
    "weights with Inf" = list(quote(runWith(weights = replace(d$w, 3, Inf))), "'weights'"),
    "weights with NaN" = list(quote(runWith(weights = replace(d$w, 3, NaN))), "'weights'"),
    "a weight of zero" = list(quote(runWith(weights = replace(d$w, 3, 0))), "'weights'"),
    "a negative weight" = list(quote(runWith(weights = replace(d$w, 3, -1))), "'weights'"),
    "weights too short" = list(quote(runWith(weights = d$w[-1])), "'weights'"),
    "weights as text" = list(quote(runWith(weights = as.character(d$w))), "'weights'"),
    # group
    "group with one level" =
      list(quote(runWith(x = both, y = NULL, group = rep("a", 7))), "'group'"),
    "group with a level of no columns" =
      list(quote(runWith(x = both, y = NULL, group = factor(rep("a", 7), c("a", "b")))),
           "'group'"),
    "group with three levels" =
      list(quote(runWith(x = both, y = NULL, group = c(1, 1, 2, 2, 3, 3, 3))), "'group'"),
    "group of the wrong length" =
      list(quote(runWith(x = both, y = NULL, group = rep(1:2, 4))), "'group'"),
    "group missing a value" =
      list(quote(runWith(x = both, y = NULL, group = c(1, 1, NA, 2, 2, 2, 1))), "'group'"),
    "group and y both" =
      list(quote(runWith(group = factor(c(1, 1, 2)))), "'group'"),
    "neither group nor y" = list(quote(runWith(y = NULL)), "'y'"),
    # run length
    "nIter not whole" = list(quote(runWith(nIter = 20.5)), "'nIter'"),
    "nIter negative" = list(quote(runWith(nIter = -20)), "'nIter'"),
    "nIter zero" = list(quote(runWith(nIter = 0, burnIn = 0)), "'nIter'"),
    "nIter missing" = list(quote(runWith(nIter = NA_real_, burnIn = 0)), "'nIter'"),
    "nIter as text" = list(quote(runWith(nIter = "20", burnIn = 0)), "'nIter'"),
    "nIter of length two" = list(quote(runWith(nIter = c(20, 30), burnIn = 0)), "'nIter'"),
    "burnIn negative" = list(quote(runWith(burnIn = -1)), "'burnIn'"),
    "burnIn equal to nIter" = list(quote(runWith(burnIn = 20)), "'burnIn'"),
    "burnIn beyond nIter" = list(quote(runWith(burnIn = 25)), "'burnIn'"),
    "burnIn not whole" = list(quote(runWith(burnIn = 2.5)), "'burnIn'"),
    "burnIn missing" = list(quote(runWith(burnIn = NA)), "'burnIn'"),
    # prior constants
    "aSgm zero" = list(quote(runWith(prior = list(aSgm = 0))), "'aSgm'"),
    "aSgm infinite" = list(quote(runWith(prior = list(aSgm = Inf))), "'aSgm'"),
    "bSgm negative" = list(quote(runWith(prior = list(bSgm = -1))), "'bSgm'"),
    "bSgm NaN" = list(quote(runWith(prior = list(bSgm = NaN))), "'bSgm'"),
    "phiPi zero" = list(quote(runWith(prior = list(phiPi = 0))), "'phiPi'"),
    "phiPi infinite" = list(quote(runWith(prior = list(phiPi = Inf))), "'phiPi'"),
    "kRho zero" = list(quote(runWith(prior = list(kRho = 0))), "kRho"),
    "kRho negative" = list(quote(runWith(prior = mireltaPrior(kRho = -2))), "kRho"),
    "kRho equal to the number of genes" =
      list(quote(runWith(prior = list(kRho = 12), model = "marginal")), "kRho"),
    "kRho above the number of genes" =
      list(quote(runWith(prior = mireltaPrior(kRho = 12.5), model = "marginal")), "kRho"),
    "muPi zero" = list(quote(runWith(prior = list(muPi = 0))), "'muPi'"),
    "muPi one" = list(quote(runWith(prior = list(muPi = 1))), "'muPi'"),
    "muPi missing" = list(quote(runWith(prior = list(muPi = NA_real_))), "'muPi'"),
    "prior constants as text" = list(quote(runWith(prior = list(bSgm = "1"))), "'bSgm'"),
    "prior of an unknown constant" = list(quote(runWith(prior = list(sigma = 1))), "'prior'"),
    "prior not a list" = list(quote(runWith(prior = 2)), "'prior'"),
    # start values
    "start alfa too short" = list(quote(runWith(start = list(alfa = numeric(11)), model = "marginal")), "'start$alfa'"),
    "start beta too long" = list(quote(runWith(start = list(beta = numeric(13)), model = "marginal")), "'start$beta'"),
    "start alfa missing a value" =
      list(quote(runWith(start = list(alfa = c(NA, numeric(11))), model = "marginal")), "'start$alfa'"),
    "start sgmAlfa zero" = list(quote(runWith(start = list(sgmAlfa = 0), model = "marginal")), "'start$sgmAlfa'"),
    "start sgmAlfa of length two" =
      list(quote(runWith(start = list(sgmAlfa = c(1, 2)), model = "marginal")), "'start$sgmAlfa'"),
    "start rho one" = list(quote(runWith(start = list(rho = 1), model = "marginal")), "'start$rho'"),
    "start rho zero" = list(quote(runWith(start = list(rho = 0), model = "marginal")), "'start$rho'"),
    "start of an unknown element" = list(quote(runWith(start = list(gamma = 1), model = "marginal")), "'start'"),
    "start not a list" = list(quote(runWith(start = c(alfa = 1))), "'start'"),
    # chains, cores, model, cluster, progress
    "chains zero" = list(quote(runWith(chains = 0)), "'chains'"),
    "chains not whole" = list(quote(runWith(chains = 2.5)), "'chains'"),
    "cores zero" = list(quote(runWith(cores = 0)), "'cores'"),
    "cores negative" = list(quote(runWith(chains = 2, cores = -1)), "'cores'"),
    "an unknown model" = list(quote(runWith(model = "spike")), "'model'"),
    "two models" = list(quote(runWith(model = c("pointwise", "marginal"))), "'model'"),
    "a cluster that is a name" = list(quote(runWith(chains = 2, cluster = "local")), "'cluster'"),
    "a cluster that is a list" =
      list(quote(runWith(chains = 2, cluster = list(1, 2))), "'cluster'"),
    "a cluster already stopped" =
      list(quote(runWith(chains = 2, cluster = stopped)), "'cluster'"),
    "cores and a cluster" =
      list(quote(runWith(chains = 2, cores = 2, cluster = stopped)), "'cores' or 'cluster'"),
    "cores and a param" =
      list(quote(runWith(chains = 2, cores = 1, BPPARAM = BiocParallel::SerialParam())),
           "'cores' or 'BPPARAM'"),
    "progress missing" = list(quote(runWith(progress = NA)), "'progress'"),
    # update()
    "update by zero sweeps" = list(quote(update(fit, nIter = 0)), "'nIter'"),
    "update by part of a sweep" = list(quote(update(fit, nIter = 2.5)), "'nIter'"),
    "update of a complete fit without nIter" = list(quote(update(fit)), "'nIter'"),
    "update on zero cores" = list(quote(update(fit, nIter = 3, cores = 0)), "'cores'"),
    "update on cores and a param" =
      list(quote(update(fit, nIter = 3, cores = 2, BPPARAM = BiocParallel::SerialParam())),
           "'cores' or 'BPPARAM'"))

  for (name in names(cases)) {
    set.seed(8)
    before <- sessionSeed()
    message <- errorOf(cases[[name]][[1]])
    expect_match(message, cases[[name]][[2]], fixed = TRUE, info = name)
    expectSeed(sessionSeed(), before, name)
  }
})

# --- groups given by a factor ------------------------------------------------------

test_that("x with a two-level group is x and y split by hand, the first level the reference", {
  d <- interfaceData(30, 4, 5, seed = 26)
  # Columns interleaved; the reference level "wt" sorts after "ko".
  group <- factor(c("ko", "wt", "wt", "ko", "ko", "wt", "ko", "wt", "ko"),
                  levels = c("wt", "ko"))
  all <- matrix(0, 30, 9, dimnames = list(rownames(d$x), NULL))
  all[, group == "wt"] <- d$x
  all[, group == "ko"] <- d$y
  fitWith <- function(...) {
    set.seed(12)
    mirelta(..., weights = d$w, nIter = 40, burnIn = 10, progress = FALSE)
  }
  byHand <- fitWith(d$x, d$y)
  byGroup <- fitWith(all, group = group)
  expect_identical(fitCore(byGroup), fitCore(byHand))
  expect_identical(byGroup$groups, c("wt", "ko"))
  # The groups swapped: the same evidence of a shift, the shift reversed.
  swapped <- fitWith(d$y, d$x)
  expect_equal(swapped$prob, byHand$prob, tolerance = 1e-10)
  expect_equal(swapped$estimates$Shift, -byHand$estimates$Shift, tolerance = 1e-12)
  expect_true(any(abs(byHand$estimates$Shift) > 0.1))

  # Gene names come from the row names, of y when x has none.
  expect_identical(names(byGroup$prob), rownames(d$x))
  expect_identical(rownames(byGroup$chainProb), rownames(d$x))
  y <- d$y
  rownames(y) <- paste0("probe", 1:30)
  expect_identical(names(fitWith(unname(d$x), y)$prob), rownames(y))

  skip_if_not_installed("Biobase")
  set <- Biobase::ExpressionSet(assayData = all)
  expect_identical(fitCore(fitWith(set, group = group)), fitCore(byHand))
})

test_that("the chunked pointwise densities are R's dnorm(log = TRUE), bit for bit", {
  special <- c(0, -0, 1e-300, -1e-300, 5e-324, 1e300, -1e300, 1.7e308, Inf, -Inf,
               NaN, NA, 0.5, -2.25, 3)
  set.seed(3)
  ordinary <- rnorm(2000, sd = 3)
  d <- c(rep(special, each = length(special)), ordinary)
  sd <- c(rep(special, times = length(special)), abs(rnorm(2000)) + 1e-3)
  got <- .Call(Mirelta:::mirelta_logdens, d, sd)
  want <- suppressWarnings(dnorm(d, 0, sd, log = TRUE))
  expect_identical(is.na(got), is.na(want))
  expect_identical(got[!is.na(want)], want[!is.na(want)])
})

test_that("update() leaves the fit it continues as it was", {
  set.seed(21)
  x <- matrix(rnorm(120), 30)
  y <- matrix(rnorm(120, mean = rep(c(2, 0), c(5, 25))), 30)
  old <- options(mirelta.chunkSweeps = 4)
  on.exit(options(old))
  for (chains in c(1, 2)) {
    fit <- mirelta(x, y, nIter = 20, burnIn = 5, chains = chains, progress = FALSE)
    snapshot <- unserialize(serialize(fit, NULL))
    more <- update(fit, nIter = 10)
    expect_identical(fit, snapshot)
    expect_identical(more$sweeps, rep(30L, chains))
  }
})

test_that("prior constants of another model are named in a warning, and the run is the one without them", {
  d <- interfaceData(150, 3, 3, seed = 31)
  cases <- list(
    "the default model, the Gibbs models' variance prior" =
      list(model = "moderated", prior = mireltaPrior(aSgm = 2, bSgm = 0.5, muPi = 0.3),
           plain = mireltaPrior(), unread = "aSgm, bSgm, muPi", nIter = 40),
    "the marginal model, the moderated model's constants" =
      list(model = "marginal", prior = list(df0 = 4, s02 = 0.2, slab = "normal"),
           plain = mireltaPrior(), unread = "df0, s02, slab", nIter = 20))
  for (name in names(cases)) {
    case <- cases[[name]]
    run <- function(prior) {
      set.seed(3)
      mirelta(d$x, d$y, model = case$model, prior = prior, nIter = case$nIter,
              progress = FALSE, threads = 1)
    }
    expect_warning(fit <- run(case$prior),
                   sprintf("'prior' sets %s, which the \"%s\" model does not read; it reads",
                           case$unread, case$model), fixed = TRUE, info = name)
    expect_silent(plain <- run(case$plain))
    expect_identical(fit$prob, plain$prob, info = name)
  }
  # Constants the model reads raise nothing.
  expect_silent({
    set.seed(3)
    mirelta(d$x, d$y, model = "pointwise", prior = mireltaPrior(aSgm = 2, bSgm = 0.5, kRho = 6),
            nIter = 20, progress = FALSE)
  })
})
