# What a run hands back: the same fit whatever the data's scale, never a
# "complete" fit of a broken state, update() that keeps its target and its
# history, and refusing the normal generator that breaks exact continuation.

fitData <- function(nGen = 80) {
  set.seed(71)
  x <- matrix(rnorm(nGen * 3, 6), nGen)
  y <- matrix(rnorm(nGen * 4, 6), nGen)
  y[1:8, ] <- y[1:8, ] + 2
  list(x = x, y = y)
}

fitCoreOf <- function(fit)
  fit[c("prob", "chainProb", "chains", "sweeps", "nIter", "burnIn", "completed")]

test_that("results do not depend on the data's scale, and come back on the user's scale", {
  d <- fitData()
  runAt <- function(factor, nIter = 60) {
    set.seed(14)
    mirelta(d$x * factor, d$y * factor, nIter = nIter, burnIn = 20, chains = 2,
            model = "marginal", progress = FALSE)
  }
  ordinary <- runAt(1)
  expect_true(any(ordinary$prob > 0.5) && any(ordinary$prob < 0.5))
  # The prior set from the data and the run itself differ from the
  # ordinary run by rounding only; the estimates are on the user's scale.
  for (f in c(2^-400, 2^350, 1e-107, 1e-150, 1e103, 1e150)) {
    got <- runAt(f)
    name <- sprintf("data times %g", f)
    expect_true(got$completed, info = name)
    expect_lt(max(abs(got$prob - ordinary$prob)), 0.1)
    for (k in 1:2) {
      expect_equal(got$chains[[k]]$alfa / f, ordinary$chains[[k]]$alfa,
                   tolerance = 1e-6, info = name)
      expect_equal(got$chains[[k]]$beta / f, ordinary$chains[[k]]$beta,
                   tolerance = 1e-6, info = name)
      expect_equal(got$chains[[k]]$sgmAlfa / f / f, ordinary$chains[[k]]$sgmAlfa,
                   tolerance = 1e-6, info = name)
    }
    expect_equal(got$prior$bSgm / f / f, ordinary$prior$bSgm, tolerance = 1e-9,
                 info = name)
    # A fit continued at that scale continues the same run.
    expect_identical(fitCoreOf(update(runAt(f, nIter = 40), nIter = 20)),
                     fitCoreOf(got), info = name)
  }
})

test_that("a state that becomes infinite stops the run with an error that says what to check", {
  d <- fitData(30)
  cases <- list(
    "start beta at 1e200" = list(start = list(beta = rep(1e200, 30))),
    "prior bSgm at 1e300" = list(prior = mireltaPrior(bSgm = 1e300)),
    "two chains, prior bSgm at 1e300" = list(prior = mireltaPrior(bSgm = 1e300), chains = 2),
    "two forked chains, prior bSgm at 1e300" =
      list(prior = mireltaPrior(bSgm = 1e300), chains = 2, cores = 2))
  for (name in names(cases)) {
    message <- tryCatch({
        do.call(mirelta, c(list(d$x, d$y, nIter = 20, model = "marginal", progress = FALSE),
                           cases[[name]]))
        "(a fit)"
      }, error = conditionMessage)
    expect_match(message, "chain 1: the sampler's state .* became infinite or not a number",
                 info = name)
    expect_match(message, "check 'prior' .* and 'start'", info = name)
    # The chain is named once, wherever it ran.
    expect_false(grepl("chain 1 failed: chain 1", message, fixed = TRUE), info = name)
  }
})

test_that("update() never lowers the target, keeps the call, and refuses what it cannot change", {
  d <- fitData(40)
  set.seed(3)
  interruptedAt50 <- function() {
    old <- options(mirelta.chunkSweeps = 10,
                   mirelta.afterChunk = function(s) if (s == 50)
                     tools::pskill(Sys.getpid(), tools::SIGINT))
    on.exit(options(old))
    mirelta(d$x, d$y, nIter = 200, burnIn = 100, progress = FALSE)
  }
  expect_warning(fit <- interruptedAt50(), "interrupted")
  expect_identical(fit$sweeps, 50L)

  # Ten more sweeps: still inside the burn-in, so not complete.
  expect_warning(short <- update(fit, nIter = 10, progress = FALSE), "interrupted|short")
  expect_identical(short$sweeps, 60L)
  expect_identical(short$nIter, 200L)
  expect_false(short$completed)
  expect_identical(short$call, fit$call)
  expect_length(short$updates, 1)
  expect_match(deparse(short$updates[[1]]), "nIter = 10")
  # Not interrupted, and not said to be.
  expect_output(print(short), "status    INCOMPLETE (the run stopped before its end): continue it with update()",
                fixed = TRUE)

  done <- update(short, cores = 2, progress = FALSE)
  expect_true(done$completed)
  expect_identical(done$sweeps, 200L)
  expect_identical(done$settings$cores, 2L)
  expect_length(done$updates, 2)
  expect_false(anyNA(done$prob))
  set.seed(3)
  whole <- mirelta(d$x, d$y, nIter = 200, burnIn = 100, progress = FALSE)
  expect_identical(fitCoreOf(done), fitCoreOf(whole))
  # The threads change the time only: the run is the same, and the fit
  # keeps the new count for its later updates.
  threaded <- update(short, threads = 2, progress = FALSE)
  expect_identical(threaded$settings$threads, 2L)
  expect_identical(fitCoreOf(threaded), fitCoreOf(whole))
  expect_error(update(short, threads = 0, progress = FALSE), "'threads'")

  refused <- list("misspelt n.iter" = quote(update(done, n.iter = 5)),
                  "model" = quote(update(done, nIter = 5, model = "pointwise")),
                  "burnIn" = quote(update(done, burnIn = 5)),
                  "chains" = quote(update(done, chains = 3)),
                  "an extra unnamed argument" =
                    quote(update(done, 5, FALSE, 1, NULL, NULL, NULL, 7)))
  for (name in names(refused)) {
    message <- errorOf(refused[[name]])
    expect_match(message, "update\\(\\) cannot change", info = name)
    expect_match(message, "'nIter', 'cores', 'cluster', 'BPPARAM', 'threads', 'progress'",
                 info = name)
  }
})

test_that("calls made with do.call() are recorded without the data or the previous fit", {
  d <- fitData(120)
  run <- list(nIter = 20, burnIn = 10, progress = FALSE)
  set.seed(5)
  fit <- do.call(mirelta, c(list(d$x, d$y, weights = rep(2, 120)), run))
  set.seed(5)
  byName <- mirelta(d$x, d$y, weights = rep(2, 120), nIter = 20, burnIn = 10, progress = FALSE)
  expect_identical(fitCoreOf(fit), fitCoreOf(byName))
  expect_identical(fit$groups, c("x", "y"))
  expect_identical(fit$call$x, as.name("<matrix 120 x 3>"))
  expect_identical(fit$call$weights, as.name("<numeric of length 120>"))
  expect_identical(fit$call$nIter, 20)
  # Each update recorded with the fit it continued would hold every
  # earlier state of the fit: its size would double with every update.
  updated <- fit
  for (i in 1:3) updated <- do.call(update, list(updated, nIter = 5, progress = FALSE))
  expect_length(updated$updates, 3)
  expect_identical(updated$updates[[3]]$object, as.name("<mirelta>"))
  expect_lt(length(serialize(updated, NULL)), 1.2 * length(serialize(fit, NULL)))
  # Names and expressions are recorded as written.
  expect_identical(byName$call$x, quote(d$x))
  expect_identical(update(byName, nIter = 5, progress = FALSE)$updates[[1]]$object,
                   quote(byName))
})

test_that("the Box-Muller normal generator is refused by name; the other kinds continue exactly", {
  d <- fitData(40)
  kinds <- RNGkind()
  on.exit(do.call(RNGkind, as.list(kinds)))
  RNGkind(normal.kind = "Box-Muller")
  set.seed(5)
  expect_error(mirelta(d$x, d$y, nIter = 20, model = "marginal", progress = FALSE),
               "\"Box-Muller\"")
  # The moderated model on R's generator draws normals too (in its gammas);
  # on its native streams R's normal kind plays no part.
  expect_error(mirelta(d$x, d$y, nIter = 20, rng = "R", progress = FALSE),
               "\"Box-Muller\"")
  expect_true(mirelta(d$x, d$y, nIter = 20, progress = FALSE)$completed)
  RNGkind(normal.kind = "Inversion")
  set.seed(5)
  fit <- mirelta(d$x, d$y, nIter = 20, chains = 2, model = "marginal", progress = FALSE)
  RNGkind(normal.kind = "Box-Muller")
  expect_error(update(fit, nIter = 5), "\"Box-Muller\"")

  for (kind in c("Inversion", "Kinderman-Ramage", "Ahrens-Dieter")) {
    RNGkind(normal.kind = kind)
    runFor <- function(n, chains) {
      set.seed(6)
      mirelta(d$x, d$y, nIter = n, burnIn = 5, chains = chains, cores = 1,
              progress = FALSE)
    }
    for (chains in c(1, 2)) {
      name <- sprintf("%s, %d chain(s)", kind, chains)
      expect_identical(fitCoreOf(update(runFor(30, chains), nIter = 20)),
                       fitCoreOf(runFor(50, chains)), info = name)
    }
    skip_on_os("windows")
    set.seed(6)
    forked <- mirelta(d$x, d$y, nIter = 50, burnIn = 5, chains = 2, cores = 2,
                      progress = FALSE)
    expect_identical(fitCoreOf(forked), fitCoreOf(runFor(50, 2)), info = kind)
  }
})
