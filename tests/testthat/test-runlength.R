# The default model's run length: without nIter a chain stops at the first
# of its fixed points where every probability's Monte Carlo error is below
# the precision; the same on any threads and chunking, after an interrupt
# and update(), on forked chains; the cap; and the arguments' errors.

withOpts <- function(opts, code) {
  old <- options(opts)
  on.exit(options(old))
  code
}

# An afterChunk hook that raises a real interrupt after the n-th chunk.
interruptAfter <- function(n) {
  chunks <- 0
  function(sweep) {
    chunks <<- chunks + 1
    if (chunks == n) {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(2)
    }
  }
}

runCore <- function(fit)
  fit[c("prob", "chainProb", "chains", "sweeps", "nIter", "burnIn", "completed",
        "runLength", "estimates")]

# The points of the rule past a burn-in: 500 retained, then a quarter more.
checkpointsOf <- function(burnIn, upTo) {
  rule <- Mirelta:::runLengthRule(0.002, 1)
  at <- integer(0)
  s <- burnIn
  while ((s <- Mirelta:::nextCheckpoint(rule, burnIn, s)) < upTo) at <- c(at, s)
  at
}

test_that("a run without nIter stops at the first point of its rule where its error is below the precision", {
  d <- moderatedData(3000, 3, 3, shift = 2.5, seed = 61)
  set.seed(4)
  fit <- mirelta(d$x, d$y, progress = FALSE, threads = 2)
  expect_true(fit$completed)
  expect_identical(fit$burnIn, 500L)
  expect_identical(fit$nIter, 20000L)
  expect_identical(fit$runLength$precision, 0.002)
  expect_true(fit$chains[[1]]$stopped)
  expect_true(fit$sweeps %in% checkpointsOf(500L, 20000L))
  expect_lte(max(fit$estimates$MCSE, na.rm = TRUE), 0.002)
  # A finer precision takes more sweeps: the run is the fixed run of as many
  # sweeps with the same burn-in, and at the point before it the error was
  # above the precision.
  set.seed(4)
  fit <- mirelta(d$x, d$y, precision = 0.0007, progress = FALSE, threads = 2)
  expect_lte(max(fit$estimates$MCSE, na.rm = TRUE), 0.0007)
  set.seed(4)
  same <- mirelta(d$x, d$y, nIter = fit$sweeps, burnIn = 500, progress = FALSE, threads = 2)
  expect_identical(fit$chains[[1]][names(same$chains[[1]])], same$chains[[1]])
  expect_identical(fit$prob, same$prob)
  points <- checkpointsOf(500L, 20000L)
  at <- match(fit$sweeps, points)
  expect_gt(at, 1L)  # the data need more than the least sweeps
  set.seed(4)
  short <- mirelta(d$x, d$y, nIter = points[at - 1L], burnIn = 500, progress = FALSE,
                   threads = 2)
  expect_gt(max(short$estimates$MCSE, na.rm = TRUE), 0.0007)
  # A looser precision stops sooner, at the first point.
  set.seed(4)
  loose <- mirelta(d$x, d$y, precision = 0.05, progress = FALSE, threads = 2)
  expect_identical(loose$sweeps, 1000L)
  expect_match(paste(capture.output(print(loose)), collapse = "\n"),
               "1 chain, 1000 sweeps \\(burn-in 500\\), stopped once every probability's Monte Carlo error was below 0.05")
})

test_that("a run to a precision is the same on any threads and chunking, and after an interrupt and update()", {
  d <- moderatedData(1500, 3, 4, shift = 2, seed = 62)
  run <- function(threads, chunk = NULL, hook = NULL, chains = 1)
    withOpts(list(mirelta.chunkSweeps = chunk, mirelta.afterChunk = hook), {
      set.seed(8)
      mirelta(d$x, d$y, precision = 0.003, threads = threads, chains = chains,
              progress = FALSE)
    })
  one <- run(1)
  expect_true(one$completed)
  for (case in list(list(threads = 3, chunk = NULL), list(threads = 2, chunk = 7),
                    list(threads = 1, chunk = 333)))
    expect_identical(runCore(run(case$threads, case$chunk)), runCore(one),
                     info = paste(case, collapse = "/"))
  # Interrupted after its 30th chunk of 10 sweeps (before the rule's first
  # point), then finished by update() under the same rule.
  expect_warning(cut <- run(2, chunk = 10, hook = interruptAfter(30)), "interrupted")
  expect_false(cut$completed)
  expect_identical(cut$sweeps, 300L)
  finished <- suppressWarnings(update(cut, progress = FALSE))
  expect_identical(runCore(finished), runCore(one))
  # Two chains each stop on their own; their mean is at least as precise.
  two <- run(2, chains = 2)
  expect_true(all(vapply(two$chains, function(ch) ch$stopped, TRUE)))
  expect_lte(max(two$estimates$MCSE, na.rm = TRUE), 0.003)
  forked <- run(1, chains = 2)
  expect_identical(runCore(withOpts(list(), {
    set.seed(8)
    mirelta(d$x, d$y, precision = 0.003, threads = 1, chains = 2, cores = 2,
            progress = FALSE)
  })), runCore(forked))
})

test_that("a run that reaches its most sweeps says so, and nIter added later makes it a fixed run", {
  d <- moderatedData(40, 3, 3, shift = 3, seed = 63)
  set.seed(2)
  expect_warning(fit <- mirelta(d$x, d$y, precision = 1e-6, progress = FALSE, threads = 1),
                 "reached its most sweeps \\(20000\\) before every probability's Monte Carlo error was below 1e-06")
  expect_true(fit$completed)
  expect_identical(fit$sweeps, 20000L)
  expect_false(fit$chains[[1]]$stopped)
  expect_output(print(fit), "1 chain, 20000 sweeps (burn-in 500), of a run to a Monte Carlo error below 1e-06: it reached its most sweeps (20000) before that error",
                fixed = TRUE)
  expect_error(update(fit, progress = FALSE), "the fit is complete")
  more <- update(fit, nIter = 100, progress = FALSE)
  expect_identical(more$sweeps, 20100L)
  expect_identical(more$nIter, 20100L)
  expect_null(more$runLength)
  expect_null(more$chains[[1]]$stopped)
  expect_true(more$completed)
  # The same as a fixed run of 20100 sweeps with the burn-in of 500.
  set.seed(2)
  fixed <- mirelta(d$x, d$y, nIter = 20100, burnIn = 500, progress = FALSE, threads = 1)
  expect_identical(more$chains[[1]][names(fixed$chains[[1]])], fixed$chains[[1]])
  expect_identical(more$prob, fixed$prob)
})

test_that("nIter and burnIn mean what they meant; precision is checked and never ignored", {
  d <- moderatedData(60, 3, 3, shift = 3, seed = 64)
  set.seed(1)
  fit <- mirelta(d$x, d$y, nIter = 300, progress = FALSE)
  expect_identical(c(fit$sweeps, fit$nIter, fit$burnIn), c(300L, 300L, 150L))
  expect_null(fit$runLength)
  expect_null(fit$chains[[1]]$stopped)
  pw <- mirelta(d$x, d$y, model = "pointwise", progress = FALSE, nIter = 20)
  expect_identical(pw$burnIn, 10L)
  cases <- list(
    list(args = list(nIter = 100, precision = 0.01), "either 'nIter' .* or 'precision'"),
    list(args = list(precision = 0), "'precision' must be one number above 0 and below 0.5"),
    list(args = list(precision = c(0.01, 0.02)), "'precision' must be one number"),
    list(args = list(precision = NA_real_), "'precision' must be one number"),
    list(args = list(precision = "0.01"), "'precision' must be one number"),
    list(args = list(precision = 0.01, model = "marginal"),
         "'precision' sets the run length of the moderated model; the \"marginal\" model"),
    list(args = list(burnIn = 19501), "'burnIn' must be a whole number of sweeps from 0 to 19500"),
    list(args = list(burnIn = -1), "'burnIn' must be a whole number of sweeps from 0 to 19500"),
    list(args = list(nIter = 10, burnIn = 10), "from 0 to nIter - 1 \\(9\\)"))
  for (cs in cases)
    expect_error(do.call(mirelta, c(list(d$x, d$y, progress = FALSE), cs$args)), cs[[2]],
                 info = paste(names(cs$args), collapse = ", "))
})

test_that("a chain's effective sweeps are coda's effective size of its share's record", {
  set.seed(12)
  traces <- list(
    correlated = as.numeric(stats::arima.sim(list(ar = 0.9), 400)),
    independent = rnorm(300),
    shortest = rnorm(Mirelta:::minTraceRows),
    wandering = pmin(1, pmax(0, 0.1 + cumsum(rnorm(500, sd = 0.002)))),
    onALine = 0.1 + seq_len(100) * 1e-3)
  for (name in names(traces)) {
    x <- traces[[name]]
    expect_identical(Mirelta:::traceEffectiveSize(x),
                     unname(coda::effectiveSize(coda::mcmc(x))), info = name)
  }
  # Thinned records count their sweeps; a record on a straight line says
  # nothing of its error, so it counts one sweep.
  chain <- list(trace = cbind(traces$correlated), thin = 4)
  expect_identical(Mirelta:::effectiveSweeps(chain, 1600),
                   max(1, min(1600, 4 * unname(coda::effectiveSize(traces$correlated)))))
  expect_identical(Mirelta:::effectiveSweeps(list(trace = cbind(traces$onALine), thin = 1), 100), 1)
  expect_identical(Mirelta:::effectiveSweeps(list(trace = cbind(rep(0.2, 50)), thin = 1), 50), 50)
})

test_that("the progress bar of a run to a precision is scaled to where it is expected to stop", {
  d <- moderatedData(3000, 3, 3, shift = 2.5, seed = 61)
  set.seed(4)
  shown <- capture.output(fit <- mirelta(d$x, d$y, progress = TRUE, threads = 2))
  percents <- as.numeric(regmatches(shown, gregexpr("[0-9]+(?=%)", shown, perl = TRUE))[[1]])
  # It moves through the run, not from a few percent of the cap to its end.
  expect_true(any(percents >= 20 & percents <= 99))
  expect_identical(max(percents), 100)
  expect_identical(tail(percents, 1), 100)
  set.seed(4)
  expect_identical(fit$prob, mirelta(d$x, d$y, progress = FALSE, threads = 2)$prob)
})
