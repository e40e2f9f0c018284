# Where the chains of a run go: one after the other in this session, in
# forked children, on a parallel cluster or through a BiocParallel param;
# how each hands back its chain, and what an interrupt or a dead worker
# does meanwhile. The run (run.R) hands over its jobs and gets back one
# result per chain: list(state, interrupted), list(error) (the chain's own
# error) or list(failure) (its worker's).

# The back-end of a run from the arguments: "serial", "fork" (forked
# children, `workers` at a time), "cluster" (a parallel cluster) or "bp" (a
# BiocParallel param). One chain always runs in this session. Several
# chains with none of cores, cluster and BPPARAM given run on the back-end
# registered with BiocParallel, bpparam(), as Bioconductor's functions do
# (its default is forked children on Unix; register(SerialParam()) keeps
# them in this session); `cores` runs them that many at a time in forked
# children, 1 one after the other.
runBackend <- function(chains, cores, cluster, BPPARAM) {
  if (!is.null(cluster) && !is.null(BPPARAM))
    stopArg("give either 'cluster' or 'BPPARAM', not both")
  if (!is.null(cores) && (!is.null(cluster) || !is.null(BPPARAM))) {
    other <- if (is.null(cluster)) "BPPARAM" else "cluster"
    stopArg("give either 'cores' or '%s', not both: 'cores' runs the chains in forked processes of this session (1: one after the other here), '%s' on its workers",
            other, other)
  }
  serial <- list(type = "serial", workers = 1L, label = "serial")
  if (is.null(BPPARAM) && is.null(cluster) && is.null(cores) && chains > 1L)
    BPPARAM <- BiocParallel::bpparam()
  if (!is.null(BPPARAM)) {
    if (!requireNamespace("BiocParallel", quietly = TRUE))
      stopArg("'BPPARAM' needs the package BiocParallel; install it first")
    if (!inherits(BPPARAM, "BiocParallelParam"))
      stopArg("'BPPARAM' must be NULL or a BiocParallel param, such as SnowParam() or BatchtoolsParam()")
    workers <- BiocParallel::bpnworkers(BPPARAM)
    label <- class(BPPARAM)[1]
    # One chain runs here whatever the param, and its fit says so.
    if (chains == 1L) return(serial)
    if (inherits(BPPARAM, "SerialParam"))
      return(utils::modifyList(serial, list(label = label)))
    if (inherits(BPPARAM, "MulticoreParam") && .Platform$OS.type == "unix")
      return(list(type = "fork", workers = as.integer(workers), label = label))
    return(list(type = "bp", workers = as.integer(workers), BPPARAM = BPPARAM,
                label = label))
  }
  if (!is.null(cluster)) {
    info <- checkCluster(cluster)
    if (chains == 1L) return(serial)
    return(list(type = "cluster", workers = length(cluster), cluster = cluster,
                info = info, label = "cluster"))
  }
  if (chains > 1L && !is.null(cores) && cores > 1L && .Platform$OS.type == "unix")
    return(list(type = "fork", workers = cores, label = "forked"))
  serial
}

checkCores <- function(cores)
  if (is.null(cores)) NULL else checkCount(cores, "cores", 1L)

# Where a fit's chains ran, for its summary, from its settings: the
# back-end that took them (forked processes, a cluster, a BiocParallel
# param, or this session itself, whatever its threads), or for a fit that
# names none the cores asked for.
describeWhere <- function(cores, backend) {
  if (identical(backend, "cluster")) return("on a parallel cluster")
  if (identical(backend, "forked") || (is.null(backend) && isTRUE(cores > 1)))
    return(sprintf("up to %s at a time in forked processes", plural(cores, "chain")))
  if (!is.null(backend) && backend != "serial") return(sprintf("BiocParallel's %s", backend))
  "in this session"
}

# Runs the jobs on a back-end other than "serial": list(results,
# interrupted), and keepStopFile where the jobs' stop file must outlive the
# run.
runOnBackend <- function(jobs, backend)
  switch(backend$type,
         fork = runForked(jobs, backend$workers),
         cluster = runOnCluster(jobs, backend$cluster, backend$info),
         bp = runOnParam(jobs, backend$BPPARAM))

# The calls of parallel beneath its exported ones, which a run needs to
# wait on any one worker and take an interrupt between two messages: a
# message to one cluster worker and its answer (sendCall, recvResult), and
# the forked children one by one (selectChildren, readChild, rmChild).
parallelInternals <- function()
  sapply(c("sendCall", "recvResult", "selectChildren", "readChild", "rmChild"),
         utils::getFromNamespace, ns = "parallel", simplify = FALSE)

# A cluster must answer before any chain is started; each worker tells its
# process id and host. An interrupt meanwhile is taken between the
# messages, never inside one, and returned as the attribute "interrupted".
checkCluster <- function(cluster) {
  if (!inherits(cluster, "cluster"))
    stopArg("'cluster' must be NULL or a cluster from parallel::makeCluster()")
  info <- tryCatch(askCluster(cluster, whoAreYou), error = function(e) NULL)
  if (is.null(info) || !all(vapply(info, function(i) is.list(i) && !is.null(i$pid), logical(1))))
    stopArg("'cluster' does not answer; was it stopped? Make a new one with parallel::makeCluster()")
  info
}

# What a worker is asked before any chain is sent. Its environment is the
# global one: a function of this namespace would make the worker load the
# package from its own library paths when it reads the call.
whoAreYou <- function() list(pid = Sys.getpid(), host = Sys.info()[["nodename"]])
environment(whoAreYou) <- globalenv()

# One message to or from a worker, with the process's interrupt signal
# held back (signal_call.cpp): a read or write on a connection that a
# SIGINT interrupts is cut there and then, even while R holds interrupts
# back, and a cut message breaks the worker's connection. A signal that
# comes meanwhile is let through after the message, and waits for the next
# check as any other. An interrupt that came before the message and waits
# in R would be taken inside it all the same (R takes a waiting interrupt
# whenever a connection waits on its socket, suspended or not): it is taken
# here first, and posted again as a new signal once the message is through.
oneMessage <- function(expr) {
  was <- .Call(mirelta_hold_sigint, TRUE, FALSE)
  waiting <- interruptedBy(NULL)
  on.exit(.Call(mirelta_hold_sigint, was, waiting))
  expr
}

# Calls fun() on every worker and returns the answers; NULL for a worker
# that does not answer within `wait` seconds.
askCluster <- function(cluster, fun, wait = 60) {
  if (!all(vapply(cluster, function(n) inherits(n$con, "connection"), logical(1))))
    return(structure(parallel::clusterCall(cluster, fun), interrupted = FALSE))
  p <- parallelInternals()
  interrupted <- interruptedBy(NULL)
  for (node in cluster) oneMessage(p$sendCall(node, fun, list()))
  values <- vector("list", length(cluster))
  waiting <- seq_along(cluster)
  deadline <- proc.time()[["elapsed"]] + wait
  while (length(waiting) && proc.time()[["elapsed"]] < deadline) {
    ready <- rep(FALSE, length(waiting))
    if (interruptedBy(ready <- socketSelect(lapply(cluster[waiting], function(n) n$con),
                                            timeout = 0.05)))
      interrupted <- TRUE
    for (i in waiting[ready]) {
      if (interruptedBy(NULL)) interrupted <- TRUE
      values[i] <- list(oneMessage(p$recvResult(cluster[[i]])))
    }
    waiting <- waiting[!ready]
  }
  structure(values, interrupted = interrupted)
}

# A chain run as a job in a worker: list(state, interrupted), or
# list(error) with the chain's own error message.
chainJob <- function(job)
  tryCatch(runChain(job$chain, job$inputs, job$target, index = job$index,
                    stopFile = job$stopFile),
           error = function(e) list(error = conditionMessage(e)))

# What a worker of another R process is sent: it loads this package from
# the library the calling session loaded it from (unless it has it
# already), then runs the job. Its environment is the global one, so that
# sending it does not make the worker load the package from its own paths.
remoteChainJob <- function(job) {
  ns <- if (isNamespaceLoaded("Mirelta")) asNamespace("Mirelta")
        else loadNamespace("Mirelta", lib.loc = job$lib)
  get("chainJob", envir = ns)(job)
}
environment(remoteChainJob) <- globalenv()

packageLibrary <- function() dirname(getNamespaceInfo(asNamespace("Mirelta"), "path"))

# How long an interrupted run waits for the chains of its workers to hand
# back the work done (they stop after their current chunk).
workerGrace <- 3

failure <- function(text) list(failure = text)

# An interrupt while chains run in workers: the first one tells the
# workers (through the jobs' stop file) to stop after their chunk and gives
# them workerGrace seconds to hand back their chains; later ones are
# absorbed. Waits on children and sockets take interrupts even while they
# are held back, and a pending one would be taken by the next wait inside
# a read or a send, cutting it: so interrupts are taken on purpose just
# before each, and around each wait.
workerInterrupts <- function(stopFile) {
  taken <- FALSE
  deadline <- Inf
  take <- function() {
    if (!taken) {
      taken <<- TRUE
      deadline <<- proc.time()[["elapsed"]] + workerGrace
      file.create(stopFile)
    }
    invisible(TRUE)
  }
  list(
    check = function() if (interruptedBy(NULL)) take() else invisible(FALSE),
    during = function(expr) if (interruptedBy(expr)) take() else invisible(FALSE),
    take = take,
    taken = function() taken,
    overdue = function() taken && proc.time()[["elapsed"]] > deadline)
}

# Chains in forked children, `workers` at a time. An interrupt of this
# session is passed on to the children through the jobs' stop file: they
# stop after their chunk and hand back their state. (A signal could reach
# a child while it hands back its result.) A child that ends without a
# result is reported. An error that leaves the wait (a time limit of
# setTimeLimit(), which R raises where it would take an interrupt) ends
# the children still running and collects them: their chains are lost
# with the run, and a forked child that is never read waits for its
# parent to the end of the session.
runForked <- function(jobs, workers) {
  p <- parallelInternals()
  K <- length(jobs)
  results <- vector("list", K)
  running <- list()
  nextJob <- 1L
  intr <- workerInterrupts(jobs[[1L]]$stopFile)
  done <- FALSE
  on.exit(if (!done && length(running)) endOverdue(running, results, intr))
  while ((nextJob <= K && !intr$taken()) || length(running)) {
    while (!intr$taken() && length(running) < workers && nextJob <= K) {
      running[[length(running) + 1L]] <-
        parallel::mcparallel(chainJob(jobs[[nextJob]]), name = nextJob,
                             mc.set.seed = FALSE, silent = FALSE)
      nextJob <- nextJob + 1L
    }
    pids <- vapply(running, function(p) p$pid, 0L)
    ready <- NULL
    intr$during(ready <- p$selectChildren(pids, 0.05))
    intr$check()
    for (pid in if (is.integer(ready)) ready else integer(0)) {
      at <- which(pids == pid)
      k <- as.integer(running[[at]]$name)
      r <- oneMessage(p$readChild(pid))
      if (is.raw(r)) {
        p$rmChild(pid)
        results[k] <- list(unserialize(r))
        # A chain's own error ends the run: the others stop as at an interrupt.
        if (!is.null(results[[k]]$error)) intr$take()
      } else if (is.null(results[[k]])) {
        results[k] <- list(failure("its forked process ended without handing back its result (it was killed, or ran out of memory)"))
      }
      # Done: its result is read (and the child let go), or its pipe closed.
      running <- running[vapply(running, function(p) p$pid != pid, logical(1))]
    }
    if (length(running) && intr$overdue()) {
      results <- endOverdue(running, results, intr)
      running <- list()
    }
  }
  done <- TRUE
  list(results = results, interrupted = intr$taken())
}

# Ends the forked children that did not stop in time after an interrupt,
# marks their chains lost and collects the children. The collecting wait
# takes a waiting interrupt (a further Ctrl-C) even while interrupts are
# held back: one is taken here first, and one that comes during the wait
# is taken by `intr`, the wait then tried again.
endOverdue <- function(running, results, intr) {
  for (p in running) {
    tools::pskill(p$pid, tools::SIGKILL)
    if (is.null(results[[as.integer(p$name)]]))
      results[as.integer(p$name)] <- list(failure("its forked process did not stop after the interrupt and was ended; its sweeps of this run are lost"))
  }
  intr$check()
  # A killed child is gone once collected; on a loaded machine that can
  # take longer than one look, so look until every one is (at most 5 s).
  alive <- function() any(vapply(running, function(p) isTRUE(tools::pskill(p$pid, 0L)), TRUE))
  for (attempt in 1:50) {
    intr$during(suppressWarnings(parallel::mccollect(running, wait = FALSE, timeout = 0.1)))
    if (!alive()) break
  }
  results
}

# Chains on a socket cluster, one job per free worker. An interrupt is
# passed on to the workers on this host through the jobs' stop file (a
# signal could cut a worker's read of its job and break the cluster); a
# worker that does not hand back its chain in time (on another host, say)
# is left running, and the message says so. An error that leaves the wait
# (a time limit of setTimeLimit()) stops the busy workers in the same way
# and reads what they hand back, so that the cluster's next call gets its
# own answer, not a chain of this run (settleCluster).
runOnCluster <- function(jobs, cluster, info) {
  p <- parallelInternals()
  conOf <- function(node) node$con
  if (!all(vapply(cluster, function(n) inherits(conOf(n), "connection"), logical(1)))) {
    # Not a socket cluster: no way to wait on one worker; run as a whole.
    out <- parallel::clusterApplyLB(cluster, jobs, remoteChainJob)
    return(list(results = out, interrupted = FALSE))
  }
  K <- length(jobs)
  results <- vector("list", K)
  onNode <- rep(NA_integer_, length(cluster))   # the chain each worker runs
  dead <- rep(FALSE, length(cluster))
  nextJob <- 1L
  intr <- workerInterrupts(jobs[[1L]]$stopFile)
  if (isTRUE(attr(info, "interrupted"))) intr$take()
  done <- FALSE
  on.exit(if (!done) settleCluster(cluster, which(!is.na(onNode)), info,
                                   jobs[[1L]]$stopFile))
  repeat {
    free <- which(is.na(onNode) & !dead)
    while (length(free) && nextJob <= K && !intr$check() && !intr$taken()) {
      n <- free[1L]
      oneMessage(p$sendCall(cluster[[n]], remoteChainJob, list(jobs[[nextJob]]), tag = nextJob))
      onNode[n] <- nextJob
      nextJob <- nextJob + 1L
      free <- free[-1L]
    }
    busy <- which(!is.na(onNode))
    if (!length(busy)) {
      if (intr$taken() || nextJob > K || all(dead)) break
      next
    }
    ready <- rep(FALSE, length(busy))
    intr$during(ready <- socketSelect(lapply(cluster[busy], conOf), timeout = 0.05))
    for (n in busy[ready]) {
      k <- onNode[n]
      onNode[n] <- NA_integer_
      intr$check()
      # A read cut by an interrupt leaves the worker's stream half-read.
      value <- tryCatch(oneMessage(p$recvResult(cluster[[n]])), error = function(e) e,
                        interrupt = function(e) {
                          intr$take()
                          simpleError("the read of its result was interrupted; stop the cluster with parallel::stopCluster() and make a new one")
                        })
      results[k] <- list(
        if (inherits(value, "error")) {
          dead[n] <- TRUE
          failure(sprintf("its worker (%d of the cluster, on %s) stopped answering: %s",
                          n, info[[n]]$host, conditionMessage(value)))
        } else if (inherits(value, "try-error"))
          list(error = as.character(value))
        else value)
      # A chain's own error ends the run: the others stop as at an interrupt.
      if (!is.null(results[[k]]$error)) intr$take()
    }
    if (intr$overdue()) {
      for (n in which(!is.na(onNode)))
        results[onNode[n]] <- list(failure(sprintf(
          "its worker (%d of the cluster, on %s) did not hand it back after the interrupt; the cluster is still busy with it: stop it with parallel::stopCluster() and make a new one",
          n, info[[n]]$host)))
      break
    }
  }
  done <- TRUE
  list(results = results, interrupted = intr$taken())
}

# The cluster's busy workers (`busy`, by number) after a run that stopped
# with an error: told through the stop file to stop after their chunk, and
# their answers read and dropped within workerGrace seconds. A worker that
# does not answer by then is named in a warning: its answer would be taken
# for that of the cluster's next call.
settleCluster <- function(cluster, busy, info, stopFile) {
  if (!length(busy)) return(invisible())
  file.create(stopFile)
  p <- parallelInternals()
  deadline <- proc.time()[["elapsed"]] + workerGrace
  while (length(busy) && proc.time()[["elapsed"]] < deadline) {
    ready <- rep(FALSE, length(busy))
    interruptedBy(ready <- socketSelect(lapply(cluster[busy], function(n) n$con),
                                        timeout = 0.05))
    for (n in busy[ready])
      tryCatch(oneMessage(p$recvResult(cluster[[n]])), error = function(e) NULL,
               interrupt = function(e) NULL)
    busy <- busy[!ready]
  }
  if (length(busy))
    warning(sprintf(
      "the run stopped while the cluster's %s still ran chains of it; stop the cluster with parallel::stopCluster() and make a new one",
      if (length(busy) == 1L) sprintf("worker %d (on %s)", busy, info[[busy]]$host)
      else sprintf("workers %s", listCounts(busy))), call. = FALSE)
  invisible()
}

# Chains through a BiocParallel param. BiocParallel hands results back all
# at once: an interrupt drops the chains that were running. The interrupt
# tells the workers on this host to stop after their chunk (the jobs' stop
# file) as soon as it comes, before BiocParallel's clean-up runs: that
# clean-up waits for every busy worker (a socket worker's answer), or
# leaves the jobs running (batchtools), and may end in an error of its own.
runOnParam <- function(jobs, BPPARAM) {
  out <- NULL
  stopFile <- jobs[[1L]]$stopFile
  signalled <- FALSE
  onInterrupt <- function(e) {
    signalled <<- TRUE
    file.create(stopFile)
  }
  if (interruptedBy(out <- withCallingHandlers(
        tryCatch(BiocParallel::bptry(
          BiocParallel::bplapply(jobs, remoteChainJob, BPPARAM = BPPARAM)),
          error = function(e) e),
        interrupt = onInterrupt)) || signalled)
    return(list(results = lapply(jobs, function(job) failure(
      "it was running through 'BPPARAM' when the run was interrupted, and BiocParallel hands back no part of its work; if 'BPPARAM' was started with bpstart(), stop it with bpstop() and start it again")),
      interrupted = TRUE, keepStopFile = TRUE))
  if (inherits(out, "error"))
    return(list(results = lapply(jobs, function(job) failure(sprintf(
      "'BPPARAM' failed to run the chains (%s): one of its workers may have died (killed, or out of memory), and BiocParallel then hands back none of their work; if 'BPPARAM' was started with bpstart(), stop it with bpstop() and start it again, or give a new one",
      conditionMessage(out)))),
      interrupted = FALSE))
  results <- lapply(out, function(r)
    if (inherits(r, "condition")) failure(sprintf("its worker failed: %s", conditionMessage(r)))
    else r)
  list(results = results, interrupted = FALSE)
}
