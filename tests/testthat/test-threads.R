# Thread counts: the default is the cores this process may use (its
# affinity mask and its cgroup's CPU quota), and the tuner of a chain's
# chunks keeps the fastest count.

test_that("the default thread count is the CPUs of the process's affinity mask, seen in a taskset child", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("taskset") == "", "needs util-linux's taskset")
  ns <- asNamespace("Mirelta")
  allowed <- ns$affinityCount("/proc/self/status")
  skip_if(is.na(allowed) || allowed < 3L, "needs 3 CPUs in this process's mask")
  status <- readLines("/proc/self/status")
  cpus <- sub("^Cpus_allowed_list:\\s*", "", grep("^Cpus_allowed_list:", status, value = TRUE))
  # The first two CPUs of this process's own mask.
  first <- unlist(lapply(strsplit(cpus, ",")[[1]], function(r) {
    ends <- as.integer(strsplit(r, "-")[[1]])
    seq(ends[1], ends[length(ends)])
  }))[1:2]
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Mirelta))",
    "set.seed(1)",
    "x <- matrix(rnorm(200 * 3), 200); y <- matrix(rnorm(200 * 3), 200)",
    "fit <- mirelta(x, y, nIter = 20, progress = FALSE)",
    "cat(Mirelta:::defaultThreads(), fit$settings$threads, parallel::detectCores(), '\\n')"), script)
  out <- system2("taskset", c("-c", paste(first, collapse = ","),
                              file.path(R.home("bin"), "Rscript"), "--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = TRUE, env = "_R_CHECK_LIMIT_CORES_=")
  got <- as.integer(strsplit(trimws(tail(out, 1)), " +")[[1]])
  expect_identical(got[1:2], c(2L, 2L), info = paste(out, collapse = "\n"))
  # What detectCores() reports is the machine's, not the mask's.
  expect_gt(got[3], 2L)
})

test_that("the CPU count of an affinity list and of cgroup quotas, v1 and v2, nested, and none", {
  ns <- asNamespace("Mirelta")
  root <- tempfile("cgroup")
  on.exit(unlink(root, recursive = TRUE))
  put <- function(path, lines) {
    dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
    writeLines(lines, path)
    path
  }
  status <- function(list) put(file.path(root, "proc", "status"),
                               c("Name:\tR", paste0("Cpus_allowed_list:\t", list)))
  for (case in list(list("0-2,7", 4L), list("5", 1L), list("0-14", 15L),
                    list("0-3,8-11", 8L), list("a-b", NA_integer_)))
    expect_identical(ns$affinityCount(status(case[[1]])), case[[2]], info = case[[1]])
  expect_identical(ns$affinityCount(file.path(root, "none")), NA_integer_)

  # cgroup v2, the process in /a/b: the smallest quota on the way down.
  v2 <- file.path(root, "v2")
  put(file.path(v2, "cgroup.controllers"), "cpu")
  cgroup <- put(file.path(root, "proc2", "cgroup"), "0::/a/b")
  quota <- function() ns$cgroupQuota(cgroup, v2)
  expect_identical(quota(), NA_integer_)
  put(file.path(v2, "a", "b", "cpu.max"), "max 100000")
  expect_identical(quota(), NA_integer_)
  put(file.path(v2, "a", "b", "cpu.max"), "250000 100000")
  expect_identical(quota(), 3L)
  put(file.path(v2, "a", "cpu.max"), "150000 100000")
  expect_identical(quota(), 2L)
  # cgroup v1: the cpu controller's quota and period; -1 for none.
  v1 <- file.path(root, "v1")
  cgroup1 <- put(file.path(root, "proc1", "cgroup"),
                 c("4:memory:/x", "2:cpu,cpuacct:/job", "0::/"))
  put(file.path(v1, "cpu,cpuacct", "job", "cpu.cfs_quota_us"), "-1")
  put(file.path(v1, "cpu,cpuacct", "job", "cpu.cfs_period_us"), "100000")
  expect_identical(ns$cgroupQuota(cgroup1, v1), NA_integer_)
  put(file.path(v1, "cpu,cpuacct", "job", "cpu.cfs_quota_us"), "50000")
  expect_identical(ns$cgroupQuota(cgroup1, v1), 1L)

  # The cores: the least of the mask, the quota and detectCores().
  proc <- file.path(root, "proc3")
  put(file.path(proc, "status"), "Cpus_allowed_list:\t0-3")
  put(file.path(proc, "cgroup"), "0::/a/b")
  n <- parallel::detectCores()
  expect_identical(ns$availableCores(proc, v2), min(2L, n))
  put(file.path(v2, "a", "cpu.max"), "max 100000")
  put(file.path(v2, "a", "b", "cpu.max"), "max 100000")
  expect_identical(ns$availableCores(proc, v2), min(4L, n))
  expect_identical(ns$availableCores(file.path(root, "nothing"), v2), as.integer(n))
  # The online CPUs as detectCores() counts them, from the kernel's list,
  # or detectCores() itself without one.
  expect_identical(ns$onlineCores(), as.integer(n))
  expect_identical(ns$onlineCores(put(file.path(root, "online"), "0-3,6")), 5L)
  expect_identical(ns$onlineCores(file.path(root, "none")), as.integer(n))
})

test_that("the thread tuner times long chunks only, tries fewer threads on fewer sweeps where chunks are long enough to pay for it, and keeps the fastest", {
  # A fake chunk on a fake clock: a sweep costs cost[threads] seconds, and
  # four threads are the fastest of eight, four and one.
  now <- 0
  cost <- c("8" = 1e-3, "4" = 1.5e-4, "1" = 5e-4)
  calls <- list()
  run <- function(held, inputs, sweeps, threads) {
    calls[[length(calls) + 1L]] <<- c(sweeps = sweeps, threads = threads)
    now <<- now + sweeps * cost[[as.character(threads)]]
    held + sweeps
  }
  # Every timed chunk is long enough for a trial here.
  tuner <- Mirelta:::threadTuner(run, minSeconds = 0.01, trialSeconds = 0.01,
                                 clock = function() now)
  inputs <- list(threads = 8L, burnIn = 0L)
  sweep <- 0
  for (size in c(1, 4, rep(100, 40))) sweep <- tuner(sweep, inputs, size)
  got <- do.call(rbind, calls)
  # The next sweep is the chunk's own answer, trials included.
  expect_identical(sweep, sum(got[, "sweeps"]))
  # The first chunks are too short to time (and the very first pays for the
  # start): they stay on all eight threads; the first timed one is of eight.
  expect_identical(unname(got[1:3, "threads"]), c(8, 8, 8))
  # Then the trials: four threads on half the sweeps, one on an eighth, each
  # doubled while too short to time (half of 100 sweeps on four threads
  # take 0.0075 s, an eighth on one 0.006 s).
  expect_identical(unname(got[4:7, ]),
                   rbind(c(50, 4), c(100, 4), c(12, 1), c(25, 1)))
  # From then on the fastest, on whole chunks, and every 16th chunk a trial.
  later <- got[8:nrow(got), ]
  expect_identical(sum(later[, "threads"] != 4), 1L)
  expect_true(all(later[later[, "threads"] == 4, "sweeps"] == 100))
  # Asked for two threads from then on, it keeps to two and one, though
  # four were the fastest.
  calls <- list()
  cost[["2"]] <- 3e-4
  for (i in 1:20) sweep <- tuner(sweep, list(threads = 2L, burnIn = 0L), 100)
  expect_true(all(do.call(rbind, calls)[, "threads"] <= 2))

  # Sweeps ten times cheaper: chunks of 100 take 0.01 s on eight threads,
  # timed but too short for a trial to pay back, so every chunk stays on
  # all eight, each of the sweeps asked.
  now <- 0
  cost <- cost / 10
  calls <- list()
  tuner <- Mirelta:::threadTuner(run, minSeconds = 0.01, trialSeconds = 0.05,
                                 clock = function() now)
  for (size in c(1, 4, rep(100, 40))) sweep <- tuner(0, inputs, size)
  got <- do.call(rbind, calls)
  expect_identical(unname(got[, "threads"]), rep(8, 42))
  expect_identical(unname(got[, "sweeps"]), c(1, 4, rep(100, 40)))
})
