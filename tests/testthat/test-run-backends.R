# Where the chains run: every back-end gives the chains of the serial run,
# workers load the package from where this session found it, and a dead
# worker costs only its own chain.

backendData <- function() {
  set.seed(61)
  x <- matrix(rnorm(120 * 3, 6), 120)
  y <- matrix(rnorm(120 * 4, 6), 120)
  y[1:12, ] <- y[1:12, ] + 2
  list(x = x, y = y)
}

backendCore <- function(fit)
  fit[c("prob", "chainProb", "chains", "sweeps", "nIter", "burnIn", "completed")]

# A run of three chains from seed 9, with what the session's generator is
# left at.
runFrom9 <- function(d, ...) {
  set.seed(9)
  fit <- mirelta(d$x, d$y, nIter = 40, burnIn = 10, chains = 3, progress = FALSE, ...)
  list(core = backendCore(fit), seed = get(".Random.seed", envir = globalenv()),
       fit = fit)
}

# Runs code with the model engine replaced in the package's namespace (and
# so in forked children too), putting the real one back after.
withEngine <- function(engine, code) {
  real <- get("modelEngine", envir = asNamespace("Mirelta"))
  utils::assignInNamespace("modelEngine", engine(real), "Mirelta")
  on.exit(utils::assignInNamespace("modelEngine", real, "Mirelta"))
  code
}

# An afterChunk hook that ends its own process (SIGKILL) at the first chunk
# past `sweep` of any chain, once per run: the first process to create the
# flag directory is the one that dies.
killOnceAfter <- function(sweep, flag) {
  force(flag)
  function(s) if (s >= sweep && dir.create(flag, showWarnings = FALSE))
    tools::pskill(Sys.getpid(), tools::SIGKILL)
}

test_that("chains give the serial run on every back-end: cores, cluster and BiocParallel params", {
  skip_on_os("windows")
  skip_if_not_installed("BiocParallel")
  d <- backendData()
  serial <- runFrom9(d, cores = 1)
  expect_true(serial$core$completed)
  backends <- list(
    "SerialParam" = list(BPPARAM = BiocParallel::SerialParam()),
    "MulticoreParam" = list(BPPARAM = BiocParallel::MulticoreParam(2)),
    "SnowParam, local workers" = list(BPPARAM = BiocParallel::SnowParam(2)),
    "cores = 2" = list(cores = 2))
  if (requireNamespace("batchtools", quietly = TRUE))
    backends[["BatchtoolsParam, local cluster function"]] <-
      list(BPPARAM = BiocParallel::BatchtoolsParam(
        workers = 2, cluster = "multicore",
        registryargs = BiocParallel::batchtoolsRegistryargs(
          file.dir = tempfile("mirelta-reg"))))
  for (name in names(backends)) {
    got <- do.call(runFrom9, c(list(d), backends[[name]]))
    expect_identical(got$core, serial$core, info = name)
    expect_identical(got$seed, serial$seed, info = name)
  }
  expect_identical(runFrom9(d, cores = 2)$fit$settings$backend, "forked")
})

test_that("chains that name no back-end run on the one registered with BiocParallel; cores, cluster or BPPARAM win", {
  skip_on_os("windows")
  skip_if_not_installed("BiocParallel")
  registry <- BiocParallel::registered()
  on.exit(for (p in rev(registry)) BiocParallel::register(p), add = TRUE)
  d <- backendData()
  serial <- runFrom9(d, cores = 1)
  # The processes that ran a chunk of some chain, by an afterChunk hook.
  ranIn <- function(...) {
    dir <- tempfile("pids")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    old <- options(mirelta.afterChunk = function(s) {
      file.create(file.path(dir, Sys.getpid()))
      FALSE
    })
    on.exit(options(old), add = TRUE)
    got <- runFrom9(d, ...)
    got$pids <- as.integer(list.files(dir))
    got
  }
  BiocParallel::register(BiocParallel::MulticoreParam(3))
  multi <- ranIn()
  expect_identical(multi$fit$settings$backend, "MulticoreParam")
  expect_identical(multi$core, serial$core)
  expect_identical(multi$seed, serial$seed)
  # Three chains, each in a forked process of its own.
  expect_length(setdiff(multi$pids, Sys.getpid()), 3L)
  expect_true(any(grepl("sampling .*; BiocParallel's MulticoreParam",
                        capture.output(print(suppressWarnings(summary(multi$fit)))))))
  # update() of such a fit asks the registry again.
  BiocParallel::register(BiocParallel::SerialParam())
  set.seed(9)
  half <- mirelta(d$x, d$y, nIter = 20, burnIn = 10, chains = 3, progress = FALSE)
  expect_identical(half$settings$backend, "SerialParam")
  BiocParallel::register(BiocParallel::MulticoreParam(2))
  more <- update(half, nIter = 20, progress = FALSE)
  expect_identical(more$settings$backend, "MulticoreParam")
  expect_identical(backendCore(more)[c("prob", "chains", "completed")],
                   serial$core[c("prob", "chains", "completed")])
  BiocParallel::register(BiocParallel::SerialParam())
  expect_identical(ranIn()$pids, Sys.getpid())
  # Named cores, an explicit param, or one chain: the registry plays no part.
  BiocParallel::register(BiocParallel::MulticoreParam(3))
  expect_identical(ranIn(cores = 1)$pids, Sys.getpid())
  expect_identical(ranIn(cores = 1)$fit$settings$backend, "serial")
  expect_identical(ranIn(BPPARAM = BiocParallel::SerialParam())$pids, Sys.getpid())
  set.seed(9)
  one <- mirelta(d$x, d$y, nIter = 20, progress = FALSE)
  expect_identical(one$settings$backend, "serial")
  # One chain given a param runs here all the same, and its summary says so.
  set.seed(9)
  given <- mirelta(d$x, d$y, nIter = 20, progress = FALSE,
                   BPPARAM = BiocParallel::MulticoreParam(2))
  expect_identical(given$settings$backend, "serial")
  expect_true(any(grepl("sampling .*; in this session$",
                        capture.output(print(suppressWarnings(summary(given)))))))
  # update() given a param runs the chains there, and the fit's cores go.
  set.seed(9)
  forked <- mirelta(d$x, d$y, nIter = 20, burnIn = 10, chains = 3, cores = 2, progress = FALSE)
  moved <- update(forked, nIter = 20, progress = FALSE, BPPARAM = BiocParallel::SerialParam())
  expect_null(moved$settings$cores)
  expect_identical(moved$settings$backend, "SerialParam")
  expect_true(any(grepl("sampling .*; BiocParallel's SerialParam",
                        capture.output(print(suppressWarnings(summary(moved)))))))
  expect_identical(backendCore(moved)[c("prob", "chains", "completed")],
                   serial$core[c("prob", "chains", "completed")])
})

test_that("a PSOCK worker with only R's default library paths loads the package from this session's library", {
  skip_on_os("windows")
  d <- backendData()
  ours <- normalizePath(getNamespaceInfo("Mirelta", "path"))
  # The worker starts without this session's library variables, so that
  # it searches R's default libraries only.
  saved <- Sys.getenv(c("R_LIBS", "R_LIBS_USER"), unset = NA)
  Sys.unsetenv(c("R_LIBS", "R_LIBS_USER"))
  cl <- tryCatch(parallel::makePSOCKcluster(1),
                 finally = do.call(Sys.setenv, as.list(saved[!is.na(saved)])))
  on.exit(parallel::stopCluster(cl))
  theirs <- parallel::clusterCall(cl, function() .libPaths())[[1]]
  skip_if(dirname(ours) %in% normalizePath(theirs),
          "this session's library is among R's default ones")
  got <- runFrom9(d, cluster = cl)
  expect_identical(got$core, runFrom9(d)$core)
  loaded <- parallel::clusterCall(cl, function() getNamespaceInfo("Mirelta", "path"))[[1]]
  expect_identical(normalizePath(loaded), ours)
})

test_that("a killed worker costs only its chain: the message names it, the others are kept, update() finishes", {
  skip_on_os("windows")
  d <- backendData()
  whole <- runFrom9(d, cores = 1)
  cl <- parallel::makePSOCKcluster(2)
  # One of its workers is killed below: its connections are closed one by
  # one, as stopping the cluster fails at the dead worker.
  on.exit(for (node in cl) try(close(node$con), silent = TRUE), add = TRUE)
  ways <- list(
    "forked child" = list(args = list(cores = 2), expect = "forked process ended without handing back"),
    "PSOCK worker" = list(args = list(cluster = cl), expect = "stopped answering"))
  for (name in names(ways)) {
    way <- ways[[name]]
    flag <- tempfile("mirelta-kill")
    hook <- killOnceAfter(20, flag)
    if (name == "PSOCK worker")
      parallel::clusterCall(cl, function(h) invisible(options(mirelta.chunkSweeps = 10,
                                                               mirelta.afterChunk = h)), hook)
    warned <- character(0)
    got <- withCallingHandlers(
      local({
        old <- options(mirelta.chunkSweeps = 10, mirelta.afterChunk = hook)
        on.exit(options(old))
        do.call(runFrom9, c(list(d), way$args))
      }),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    fit <- got$fit
    expect_false(fit$completed, info = name)
    lost <- which(fit$sweeps < 40)
    expect_length(lost, 1)
    expect_match(warned, sprintf("chain %d failed: .*%s", lost, way$expect), info = name)
    expect_identical(fit$sweeps[lost], 0L, info = name)
    expect_identical(fit$chains[-lost], whole$core$chains[-lost], info = name)
    finished <- update(fit, progress = FALSE)
    expect_identical(backendCore(finished), whole$core, info = name)
  }
  # The cluster lost a worker: the next run says what to do.
  expect_error(runFrom9(d, cluster = cl), "does not answer.*makeCluster")
  # A param's dead worker costs every chain (BiocParallel hands back none),
  # and the message says what may have happened and what to do.
  skip_if_not_installed("BiocParallel")
  flag <- tempfile("mirelta-kill")
  warned <- character(0)
  got <- withCallingHandlers(
    local({
      # SnowParam hands this session's options to its workers.
      old <- options(mirelta.chunkSweeps = 10, mirelta.afterChunk = eval(bquote(
        function(s) if (s >= 20 && dir.create(.(flag), showWarnings = FALSE))
          tools::pskill(Sys.getpid(), tools::SIGKILL))))
      on.exit(options(old))
      runFrom9(d, BPPARAM = BiocParallel::SnowParam(2))
    }),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_true(dir.exists(flag))
  expect_identical(got$fit$sweeps, c(0L, 0L, 0L))
  expect_match(warned, "chain 1 failed: 'BPPARAM' failed to run the chains \\(.*\\): one of its workers may have died .*bpstop\\(\\)")
  expect_identical(backendCore(update(got$fit, progress = FALSE, cores = 1)), whole$core)
})

test_that("the out-of-memory error keeps its text and says what to do, serially and from a forked chain", {
  skip_on_os("windows")
  d <- backendData()
  oom <- "Falla al asignar memoria a los renglones del arreglo"
  failing <- function(real) function(model) {
    engine <- real(model)
    engine$chunk <- function(...) stop(oom, call. = FALSE)
    engine
  }
  for (args in list(list(chains = 1), list(chains = 3, cores = 2))) {
    message <- withEngine(failing, tryCatch(
      do.call(mirelta, c(list(d$x, d$y, nIter = 20, progress = FALSE), args)),
      error = conditionMessage))
    lines <- strsplit(message, "\n", fixed = TRUE)[[1]]
    expect_true(any(endsWith(lines, oom)), info = message)
    expect_match(message, "fewer genes at a time, or fewer chains at once")
    expect_no_match(message, "wrapper code|stop\\(")
  }
})

# A forked child must never wait for threads of its parent's: every form of
# forked work after a threaded run, in a child R under a time limit (a hang
# fails the test there instead of hanging the suite). The forked chains
# must also give what the same chains give in one process.
test_that("forks after threaded runs finish, with the chains of the serial run", {
  skip_on_os("windows")
  skip_if(Sys.which("timeout") == "", "needs coreutils' timeout")
  skip_if_not_installed("BiocParallel")
  out <- childR(c(
    "set.seed(5)",
    "x <- matrix(rnorm(3000 * 3), 3000); y <- matrix(rnorm(3000 * 3, 0.3), 3000)",
    "run <- function(...) { set.seed(8); mirelta(x, y, nIter = 60, progress = FALSE, ...) }",
    "core <- function(f) f[c('prob', 'chainProb', 'chains', 'completed')]",
    "serial <- core(run(chains = 4, cores = 1, threads = 4))",
    "same <- function(f) identical(core(f), serial)",
    "cat('default threads, cores = 4:', same(run(chains = 4, cores = 4)), '\\n')",
    "cat('cores = 2, threads = 4:', same(run(chains = 4, cores = 2, threads = 4)), '\\n')",
    "cat('MulticoreParam, threads = 4:', same(run(chains = 4, BPPARAM = MulticoreParam(2), threads = 4)), '\\n')",
    "set.seed(8); half <- mirelta(x, y, nIter = 30, burnIn = 10, chains = 4, cores = 1, threads = 4, progress = FALSE)",
    "more <- update(half, nIter = 30, cores = 2)",
    "cat('update, cores = 2:', isTRUE(more$completed) && more$chains[[1]]$sweep == 60, '\\n')",
    "one <- function(i) mirelta(x, y, nIter = 40, threads = 2, progress = FALSE)$completed",
    "cat('mclapply:', all(unlist(parallel::mclapply(1:2, one, mc.cores = 2))), '\\n')",
    "cat('mcparallel:', isTRUE(parallel::mccollect(parallel::mcparallel(one(1)))[[1]]), '\\n')",
    "cat('bplapply:', all(unlist(bplapply(1:2, one, BPPARAM = MulticoreParam(2)))), '\\n')"
  ), seconds = 120, attach = "BiocParallel")
  info <- paste(out, collapse = "\n")
  expect_null(attr(out, "status"), info = info)
  forms <- c("default threads, cores = 4", "cores = 2, threads = 4",
             "MulticoreParam, threads = 4", "update, cores = 2", "mclapply",
             "mcparallel", "bplapply")
  for (form in forms)
    expect_true(paste0(form, ": TRUE ") %in% out, info = paste(form, info, sep = "\n"))
})

# A chain's own error stops the run: the other workers must not sweep on to
# the end of their chains first (their work is dropped with the run). In a
# child R under a time limit; the first process to end a chunk raises the
# error through an afterChunk hook, and a worker whose session is gone
# ends itself.
test_that("a chain's error stops the other chains of a parallel run at once", {
  skip_on_os("windows")
  skip_if(Sys.which("timeout") == "", "needs coreutils' timeout")
  out <- childR(c(
    "set.seed(1)",
    "x <- matrix(rnorm(2000 * 3), 2000); y <- matrix(rnorm(2000 * 3), 2000)",
    "master <- Sys.getpid()",
    "hook <- function(flag) eval(bquote(function(s) {",
    "  if (!isTRUE(tools::pskill(.(master), 0L))) tools::pskill(Sys.getpid(), tools::SIGKILL)",
    "  if (dir.create(.(flag), showWarnings = FALSE)) stop('a broken chain')",
    "}))",
    "cl <- parallel::makeCluster(2)",
    "for (way in list(list(name = 'fork', args = list(cores = 2)), list(name = 'cluster', args = list(cluster = cl)))) {",
    "  h <- hook(tempfile('flag'))",
    "  options(mirelta.afterChunk = h)",
    "  invisible(parallel::clusterCall(cl, function(h) options(mirelta.afterChunk = h), h))",
    "  began <- proc.time()[['elapsed']]",
    "  message <- tryCatch({",
    "    do.call(mirelta, c(list(x, y, nIter = 1e8, chains = 3, threads = 2, progress = FALSE), way$args))",
    "    'no error'",
    "  }, error = conditionMessage)",
    "  cat(way$name, 'error:', grepl('^chain [1-3] failed: a broken chain$', message), '\\n')",
    "  cat(way$name, 'seconds:', proc.time()[['elapsed']] - began, '\\n')",
    "}",
    "cat('the cluster answers:', identical(unlist(parallel::clusterCall(cl, function() 7)), c(7, 7)), '\\n')"
  ), seconds = 60)
  info <- paste(out, collapse = "\n")
  expect_null(attr(out, "status"), info = info)
  for (way in c("fork", "cluster")) {
    expect_true(paste(way, "error: TRUE ") %in% out, info = info)
    seconds <- as.numeric(sub(".*: ", "", grep(paste(way, "seconds:"), out, value = TRUE)))
    expect_true(length(seconds) == 1L && seconds < 20, info = info)
  }
  expect_true("the cluster answers: TRUE " %in% out, info = info)
})
