# How many threads the native code runs on: the default request, the share
# of each chain when several run at once, and, within a chain, the tuner
# that times its chunks. Thread counts change no result, only the time.

# The cores this process may run on: the CPUs of its affinity mask (as
# nproc counts them, so a taskset or a container's cpuset is seen), fewer
# where its cgroup's CPU quota allows less (cpu.max, or the quota and period
# of cgroup v1), never more than detectCores(). Where the system says
# neither (not Linux), detectCores().
availableCores <- function(proc = "/proc/self", cgroupRoot = "/sys/fs/cgroup") {
  n <- max(1L, onlineCores(), na.rm = TRUE)
  mask <- affinityCount(file.path(proc, "status"))
  quota <- cgroupQuota(file.path(proc, "cgroup"), cgroupRoot)
  as.integer(max(1L, min(n, mask, quota, na.rm = TRUE)))
}

# What detectCores() counts, the machine's online CPUs: on Linux from the
# kernel's list of them, read as a file (detectCores() starts a shell to
# count the processors of /proc/cpuinfo, some milliseconds a run), else
# detectCores() itself.
onlineCores <- function(online = "/sys/devices/system/cpu/online") {
  line <- tryCatch(suppressWarnings(readLines(online, n = 1L)), error = function(e) character(0))
  n <- if (length(line) == 1L) cpuListCount(line) else NA_integer_
  if (is.na(n)) parallel::detectCores(logical = TRUE) else n
}

# The number of CPUs in the Cpus_allowed_list line of /proc/<pid>/status
# ("0-2,7"), NA where there is none.
affinityCount <- function(status) {
  lines <- tryCatch(suppressWarnings(readLines(status)), error = function(e) character(0))
  line <- grep("^Cpus_allowed_list:", lines, value = TRUE)
  if (length(line) != 1L) return(NA_integer_)
  cpuListCount(sub("^Cpus_allowed_list:", "", line))
}

# The number of CPUs in a kernel's list of them ("0-2,7"), NA where it is
# not one.
cpuListCount <- function(list) {
  ranges <- strsplit(trimws(list), ",", fixed = TRUE)[[1]]
  count <- 0L
  for (r in ranges[nzchar(ranges)]) {
    ends <- suppressWarnings(as.integer(strsplit(r, "-", fixed = TRUE)[[1]]))
    if (anyNA(ends) || !length(ends) || length(ends) > 2L) return(NA_integer_)
    count <- count + (ends[length(ends)] - ends[1L] + 1L)
  }
  if (count > 0L) count else NA_integer_
}

# The CPUs the process's cgroup quota allows, rounded up: the smallest
# quota / period on its path from the cgroup root down, in cpu.max (cgroup
# v2, "max" for none) or cpu.cfs_quota_us and cpu.cfs_period_us (v1, a
# quota of -1 for none). NA where no quota is set.
cgroupQuota <- function(cgroup, root) {
  lines <- tryCatch(suppressWarnings(readLines(cgroup)), error = function(e) character(0))
  quotas <- numeric(0)
  for (line in lines) {
    parts <- strsplit(line, ":", fixed = TRUE)[[1]]
    if (length(parts) < 3L) next
    path <- paste(parts[-(1:2)], collapse = ":")
    v2 <- parts[1L] == "0" && parts[2L] == ""
    controllers <- strsplit(parts[2L], ",", fixed = TRUE)[[1]]
    if (!v2 && !("cpu" %in% controllers)) next
    # cgroup v2 is mounted at the root, or beside v1 under "unified".
    base <- if (!v2) file.path(root, parts[2L])
            else if (file.exists(file.path(root, "cgroup.controllers"))) root
            else file.path(root, "unified")
    steps <- strsplit(path, "/", fixed = TRUE)[[1]]
    steps <- steps[nzchar(steps)]
    for (depth in 0:length(steps)) {
      dir <- do.call(file.path, as.list(c(base, steps[seq_len(depth)])))
      quotas <- c(quotas, if (v2) cpuMax(file.path(dir, "cpu.max"))
                          else cfsQuota(dir))
    }
  }
  quotas <- quotas[is.finite(quotas) & quotas > 0]
  if (length(quotas)) max(1L, as.integer(ceiling(min(quotas)))) else NA_integer_
}

readNumbers <- function(file) {
  words <- tryCatch(suppressWarnings(scan(file, what = "", quiet = TRUE)),
                    error = function(e) character(0))
  suppressWarnings(as.numeric(words))
}

# cgroup v2: "quota period", or "max period" for no limit.
cpuMax <- function(file) {
  v <- readNumbers(file)
  if (length(v) == 2L && is.finite(v[1L]) && v[2L] > 0) v[1L] / v[2L] else NA_real_
}

cfsQuota <- function(dir) {
  quota <- readNumbers(file.path(dir, "cpu.cfs_quota_us"))
  period <- readNumbers(file.path(dir, "cpu.cfs_period_us"))
  if (length(quota) == 1L && length(period) == 1L && quota > 0 && period > 0)
    quota / period else NA_real_
}

# The thread request when mirelta() is given none: the option
# mirelta.threads when set, else every core this process may use, at most
# 2 under R CMD check's limit on cores.
defaultThreads <- function() {
  opt <- getOption("mirelta.threads")
  if (!is.null(opt)) return(checkCount(opt, "mirelta.threads", 1L))
  cores <- availableCores()
  if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) min(2L, cores) else cores
}

requestedThreads <- function(threads)
  if (is.null(threads)) defaultThreads() else checkCount(threads, "threads", 1L)

# A fit's request for threads; fits made before it was kept ran on one.
fitThreads <- function(fit)
  if (is.null(fit$settings$threads)) 1L else fit$settings$threads

# The threads of each chain: the fit's request shared by the chains that run
# at the same time, `workers` of them at most.
threadsPerChain <- function(fit, workers)
  max(1L, fitThreads(fit) %/% min(length(fit$chains), workers))

# A chunk runner that picks its thread count by the time a sweep takes. The
# draws do not depend on the threads, so the choice changes nothing but the
# time: on a machine busy with other work every meeting of a sweep waits for
# its slowest thread, one the system has set aside, and fewer threads then
# run faster. It times the requested count first, then half of it and one,
# keeps the fastest (seconds per sweep, averaged over its chunks), and tries
# the others again every 16th chunk. Only chunks of at least `minSeconds`
# count: the first chunks of a run are a few sweeps long, and their times
# say more about starting the threads than about a sweep. A trial of fewer
# threads starts on as many fewer sweeps, so that it takes no longer than a
# chunk on all of them, and doubles them while it is too short to time.
# Trials cost time (one thread runs its share of a chunk many times slower)
# and pay it back only over a long run: a chunk is a trial only when, on the
# fastest count, it takes at least `trialSeconds`. Chunks grow to a tenth of
# a second, so a run that takes less than a few tenths never tries, and a
# long one spends at most about one chunk in sixteen on trials.
threadTuner <- function(run, minSeconds = 0.01, trialSeconds = 0.05,
                        clock = function() proc.time()[["elapsed"]]) {
  rate <- numeric(0)
  part <- numeric(0)
  calls <- 0L
  function(held, inputs, sweeps) {
    full <- inputs$threads
    counts <- unique(c(full, max(1L, full %/% 2L), 1L))
    untried <- counts[!(as.character(counts) %in% names(rate))]
    # Only the counts of this request: a tuner asked for fewer threads than
    # before keeps to them.
    rated <- rate[names(rate) %in% as.character(counts)]
    best <- if (length(rated)) as.integer(names(rated)[which.min(rated)]) else full
    worth <- length(rated) > 0L && min(rated) * sweeps >= trialSeconds
    threads <- if (!(as.character(full) %in% names(rate))) full
               else if (!worth) best
               else if (length(untried) > 0L) untried[1]
               else if (calls %% 16L == 0L) counts[(calls %/% 16L) %% length(counts) + 1L]
               else best
    key <- as.character(threads)
    trial <- threads != best
    if (trial) {
      if (is.na(part[key])) part[key] <<- threads / full
      sweeps <- max(1L, as.integer(sweeps * part[key]))
    }
    began <- clock()
    sweep <- run(held, inputs, sweeps, threads)
    took <- clock() - began
    # The first chunk pays for starting up: it is not counted.
    if (calls > 0L && took >= minSeconds) {
      perSweep <- took / max(1L, sweeps)
      rate[key] <<- if (is.na(rate[key])) perSweep else (rate[key] + perSweep) / 2
    } else if (trial) part[key] <<- min(1, 2 * part[key])
    calls <<- calls + 1L
    sweep
  }
}
