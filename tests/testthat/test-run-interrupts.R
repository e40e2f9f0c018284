# Real interrupts: a child R process runs mirelta() and is sent SIGINT at a
# random moment of the run (set-up included); serially, with forked chains
# and on a PSOCK cluster. What comes back must be a fit marked incomplete
# that update() finishes exactly as an uninterrupted run, and the child's
# next statements must run (no interrupt held over to them).

# The child: reads the data, writes its pid as its last statement before
# the run, runs, then continues the fit in the same session and saves
# everything.
# mode "whole" is the uninterrupted reference run. (Kept as short lines:
# a long string constant trips a memcpy overlap in R's parser under
# valgrind.)
childScript <- c(
  "suppressPackageStartupMessages(library(Mirelta))",
  "a <- commandArgs(TRUE)",
  "dir <- a[1]",
  "mode <- a[2]",
  'd <- readRDS(file.path(dir, "data.rds"))',
  'cl <- if (mode == "cluster") parallel::makeCluster(2) else NULL',
  "set.seed(5)",
  "warned <- character(0)",
  'writeLines(as.character(Sys.getpid()), file.path(dir, "pid.tmp"))',
  'began <- proc.time()[["elapsed"]]',
  'invisible(file.rename(file.path(dir, "pid.tmp"), file.path(dir, "pid")))',
  "fit <- tryCatch(withCallingHandlers(",
  "    mirelta(d$x, d$y, nIter = d$nIter, burnIn = d$burnIn, chains = d$chains,",
  '            cores = switch(mode, fork = 3, cluster = NULL, 1), cluster = cl,',
  '            progress = FALSE),',
  "    warning = function(w) {",
  "      warned <<- c(warned, conditionMessage(w))",
  '      invokeRestart("muffleWarning")',
  "    }),",
  '  interrupt = function(e) "the interrupt escaped mirelta()")',
  'seconds <- proc.time()[["elapsed"]] - began',
  "for (i in 1:100000) NULL",
  "answers <- if (is.null(cl)) NA else",
  "  tryCatch(identical(unlist(parallel::clusterCall(cl, function() 7)), c(7, 7)),",
  "           error = function(e) FALSE)",
  'finished <- if (inherits(fit, "mirelta") && !fit$completed)',
  "  suppressWarnings(update(fit, progress = FALSE)) else fit",
  "saveRDS(list(fit = fit, finished = finished, warned = warned, seconds = seconds,",
  '             clusterAnswers = answers), file.path(dir, "out.rds"))')

runChild <- function(mode, data, delay = NULL, group = FALSE) {
  dir <- tempfile("mirelta-intr")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(childScript, script)
  saveRDS(data, file.path(dir, "data.rds"))
  log <- file.path(dir, "log")
  pidFile <- file.path(dir, "pid")
  if (!is.null(delay)) {
    # The signal is sent by a shell that starts its clock when the child's
    # pid file appears, so that the delay is the child's, whatever this
    # process's pace (under valgrind, a fork of this R alone can outlast
    # a short run). kill(1) takes a process group, as Ctrl-C sends it.
    target <- if (group) "-$(cat %s)" else "$(cat %s)"
    system(sprintf(paste0("(i=0; while [ ! -e %s ] && [ $i -lt 6000 ]; do ",
                          "sleep 0.005; i=$((i + 1)); done; sleep %.3f; ",
                          "%s -s INT -- ", target, ") >/dev/null 2>&1 &"),
                   shQuote(pidFile), delay, Sys.which("kill"), shQuote(pidFile)))
  }
  # A session of its own, so that a signal to its process group reaches the
  # child and its workers as Ctrl-C in a terminal does.
  system2("setsid", c(file.path(R.home("bin"), "Rscript"), script, dir, mode),
          wait = FALSE, stdout = log, stderr = log)
  out <- file.path(dir, "out.rds")
  for (i in 1:1200) if (file.exists(out)) break else Sys.sleep(0.05)
  Sys.sleep(0.2)
  if (!file.exists(out))
    return(list(failed = paste(readLines(log), collapse = "\n")))
  readRDS(out)
}

runCore <- function(fit)
  fit[c("prob", "chainProb", "chains", "sweeps", "nIter", "burnIn", "completed")]

test_that("an interrupt at a random moment returns the sweeps done, and update() finishes them exactly", {
  skip_on_os("windows")
  skip_if(Sys.which("setsid") == "" || Sys.which("kill") == "", "needs setsid and kill")
  set.seed(41)
  # Long enough (a few tenths of a second serially) that the timing noise
  # of a loaded machine is small beside the delays below.
  x <- matrix(rnorm(2000 * 3, 6), 2000)
  y <- matrix(rnorm(2000 * 4, 6), 2000)
  y[1:200, ] <- y[1:200, ] + 1.5
  data <- list(x = x, y = y, nIter = 2000, burnIn = 10, chains = 6)

  whole <- runChild("whole", data)
  expect_null(whole$failed)
  expect_true(whole$fit$completed)
  T <- whole$seconds
  # Delays as shares of the serial run's length: every one of them falls
  # well before the end of its run (6 chains serially, 3 at a time forked,
  # 2 at a time on the cluster), and after the child's few statements
  # between its pid file and mirelta() (a signal there is not mirelta()'s).
  cases <- c(
    lapply(runif(4, 0.02 * T, 0.4 * T), function(d) list(mode = "serial", delay = d)),
    lapply(runif(2, 0.02 * T, 0.12 * T), function(d) list(mode = "fork", delay = d)),
    list(list(mode = "fork", delay = runif(1, 0.02 * T, 0.12 * T), group = TRUE)),
    lapply(runif(3, 0.02 * T, 0.2 * T), function(d) list(mode = "cluster", delay = d)),
    # Within the first milliseconds: the cluster's check, a message to and
    # from each worker, where a cut message would break the cluster.
    lapply(c(0.0005, 0.002, 0.004), function(d) list(mode = "cluster", delay = d)))
  for (case in cases) {
    group <- isTRUE(case$group)
    name <- sprintf("%s%s, SIGINT after %.3f s", case$mode,
                    if (group) " (to the process group)" else "", case$delay)
    got <- runChild(case$mode, data, case$delay, group)
    expect(is.null(got$failed), paste0(name, ": the child did not finish: ", got$failed))
    if (!is.null(got$failed)) next
    expect(inherits(got$fit, "mirelta"), paste0(name, ": no fit came back: ", format(got$fit)))
    expect_false(got$fit$completed, info = name)
    expect_match(paste(got$warned, collapse = " "), "interrupted", info = name)
    expect_true(all(got$fit$sweeps <= data$nIter), info = name)
    expect_identical(runCore(got$finished), runCore(whole$fit), info = name)
    if (case$mode == "cluster") expect_true(got$clusterAnswers, info = name)
  }
})

# A BiocParallel param hands back nothing after an interrupt, but its
# workers on this host must stop at once: a socket worker that runs on
# would hold BiocParallel's clean-up (and the session) until its chain
# ends, a batchtools job would outlive the run. In a child R under a time
# limit; a worker's afterChunk hook marks each chunk (its file's time),
# sends the SIGINT to the child once, and ends the worker itself should
# the child be gone.
test_that("an interrupt of a run through a BiocParallel param stops its workers at once", {
  skip_on_os("windows")
  skip_if(Sys.which("timeout") == "", "needs coreutils' timeout")
  skip_if_not_installed("BiocParallel")
  params <- c(snow = "SnowParam(2)")
  if (requireNamespace("batchtools", quietly = TRUE))
    params[["batchtools"]] <- paste(
      "BatchtoolsParam(workers = 2, cluster = 'multicore',",
      "registryargs = batchtoolsRegistryargs(file.dir = tempfile('reg')))")
  for (name in names(params)) {
    out <- childR(c(
      "set.seed(1)",
      "x <- matrix(rnorm(2000 * 3), 2000); y <- matrix(rnorm(2000 * 3), 2000)",
      "pids <- tempfile('pids'); dir.create(pids); flag <- tempfile('flag')",
      "master <- Sys.getpid()",
      "options(mirelta.afterChunk = eval(bquote(function(s) {",
      "  if (!isTRUE(tools::pskill(.(master), 0L))) tools::pskill(Sys.getpid(), tools::SIGKILL)",
      "  file.create(file.path(.(pids), Sys.getpid()))",
      "  if (dir.create(.(flag), showWarnings = FALSE)) tools::pskill(.(master), tools::SIGINT)",
      "})))",
      sprintf("bp <- %s", params[[name]]),
      "began <- proc.time()[['elapsed']]",
      "warned <- character(0)",
      "fit <- withCallingHandlers(",
      "  mirelta(x, y, nIter = 1e8, chains = 2, BPPARAM = bp, threads = 2, progress = FALSE),",
      "  warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart('muffleWarning') })",
      "cat('seconds:', proc.time()[['elapsed']] - began, '\\n')",
      "cat('interrupted:', any(grepl('the run was interrupted', warned)), '\\n')",
      "cat('failed to run:', any(grepl('failed to run', warned)), '\\n')",
      "returned <- Sys.time()",
      "Sys.sleep(2)",
      "files <- list.files(pids, full.names = TRUE)",
      "cat('workers:', length(setdiff(basename(files), master)) > 0, '\\n')",
      "cat('chunks after the return:', any(file.mtime(files) > returned + 0.5), '\\n')",
      "# The socket workers end once BiocParallel stops them.",
      "workers <- setdiff(as.integer(basename(files)), master)",
      "alive <- function() sum(vapply(workers, function(p) isTRUE(tools::pskill(p, 0L)), TRUE))",
      "for (i in 1:100) if (alive()) Sys.sleep(0.1)",
      "if (inherits(bp, 'SnowParam')) cat('alive:', alive(), '\\n')"
    ), seconds = 60, attach = "BiocParallel")
    info <- paste(c(name, out), collapse = "\n")
    expect_null(attr(out, "status"), info = info)
    seconds <- as.numeric(sub("^seconds: ", "", grep("^seconds: ", out, value = TRUE)))
    expect_true(length(seconds) == 1L && seconds < 30, info = info)
    lines <- c("interrupted: TRUE ", "failed to run: FALSE ", "workers: TRUE ",
               "chunks after the return: FALSE ", if (name == "snow") "alive: 0 ")
    for (line in lines)
      expect_true(line %in% out, info = paste(line, info, sep = "\n"))
  }
})

# A time limit (setTimeLimit()) is raised as an error where R would take an
# interrupt, here in the wait on the workers. The run stops with it, and
# must take its workers with it: no forked child left waiting to be read,
# no worker still sweeping, and a cluster whose next call gets its own
# answer. In a child R under a time limit of its own; the workers' chunks
# are marked by an afterChunk hook, as above.
test_that("a time limit that stops a parallel run leaves no worker behind and the cluster usable", {
  skip_on_os("windows")
  skip_if(Sys.which("timeout") == "", "needs coreutils' timeout")
  skip_if_not(dir.exists("/proc/self"), "reads the process table from /proc")
  out <- childR(c(
    "set.seed(1)",
    "x <- matrix(rnorm(2000 * 3), 2000); y <- matrix(rnorm(2000 * 3), 2000)",
    "pids <- tempfile('pids'); dir.create(pids)",
    "master <- Sys.getpid()",
    "options(mirelta.afterChunk = eval(bquote(function(s) {",
    "  if (!isTRUE(tools::pskill(.(master), 0L))) tools::pskill(Sys.getpid(), tools::SIGKILL)",
    "  file.create(file.path(.(pids), Sys.getpid()))",
    "})))",
    "cl <- parallel::makeCluster(2)",
    "invisible(parallel::clusterCall(cl, function(h) options(mirelta.afterChunk = h), getOption('mirelta.afterChunk')))",
    "workers <- unlist(parallel::clusterCall(cl, Sys.getpid))",
    "# This session's children, the cluster's workers aside.",
    "children <- function() {",
    "  stats <- list.files('/proc', pattern = '^[0-9]+$', full.names = TRUE)",
    "  parent <- vapply(stats, function(d) { s <- tryCatch(readLines(file.path(d, 'stat'), warn = FALSE), error = function(e) '')",
    "    as.integer(strsplit(sub('^.*\\\\) ', '', s[1]), ' ')[[1]][2]) }, 0L)",
    "  setdiff(as.integer(basename(stats[!is.na(parent) & parent == master])), workers)",
    "}",
    "for (way in list(list(name = 'fork', args = list(cores = 2)), list(name = 'cluster', args = list(cluster = cl)))) {",
    "  message <- tryCatch({",
    "    setTimeLimit(elapsed = 2, transient = TRUE)",
    "    do.call(mirelta, c(list(x, y, nIter = 1e8, chains = 2, threads = 2, progress = FALSE), way$args))",
    "    'no error'",
    "  }, error = conditionMessage)",
    "  setTimeLimit()",
    "  returned <- Sys.time()",
    "  Sys.sleep(1.5)",
    "  cat(way$name, 'the time limit:', identical(message, gettext('reached elapsed time limit', domain = 'R')), '\\n')",
    "  cat(way$name, 'chunks after the error:', any(file.mtime(list.files(pids, full.names = TRUE)) > returned + 0.5), '\\n')",
    "  cat(way$name, 'children left:', length(children()), '\\n')",
    "}",
    "cat('the cluster answers:', identical(unlist(parallel::clusterCall(cl, function() 7)), c(7, 7)), '\\n')"
  ), seconds = 60)
  info <- paste(out, collapse = "\n")
  expect_null(attr(out, "status"), info = info)
  for (way in c("fork", "cluster"))
    for (line in c("the time limit: TRUE ", "chunks after the error: FALSE ",
                   "children left: 0 "))
      expect_true(paste(way, line) %in% out, info = paste(way, line, info, sep = "\n"))
  expect_true("the cluster answers: TRUE " %in% out, info = info)
})
