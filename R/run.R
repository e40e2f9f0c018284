# Running the chains of a fit: chunks of sweeps on each chain's native
# state, one chain after the other, in forked children, on a cluster or
# through BiocParallel; interrupts, dead workers and broken states; and
# update(), which continues a fit.
#
# Interrupts: a run holds interrupts back (suspendInterrupts) and lets them
# in only at points where the work done so far is safe: while a chunk runs
# (the native chain then holds a whole state, whatever the moment) and at
# explicit checks. An interrupt that comes during the set-up or the
# bookkeeping waits for the next such point, a fraction of a second away,
# and never reaches the statement after the run.

# --- messages -----------------------------------------------------------------

kOutOfMemory <- "Falla al asignar memoria a los renglones del arreglo"
outOfMemoryAdvice <- paste(
  "There was not enough memory for the run: run fewer genes at a time,",
  "or fewer chains at once (a lower 'cores' or fewer workers).")

# The out-of-memory error keeps its text and gains the advice.
adviseMemory <- function(message) {
  if (startsWith(message, kOutOfMemory) && !grepl(outOfMemoryAdvice, message, fixed = TRUE))
    paste0(kOutOfMemory, "\n", outOfMemoryAdvice)
  else message
}

# --- the session's generator ----------------------------------------------------

# Box-Muller keeps a spare normal draw outside .Random.seed, so a chain
# continued from its saved state, or run in another process, would not
# draw what it draws in one go.
checkNormalKind <- function() {
  kind <- RNGkind()[2L]
  if (identical(kind, "Box-Muller"))
    stopArg(paste(
      "the session's normal generator is \"Box-Muller\", which keeps a spare",
      "draw outside .Random.seed: chains could not be continued or run in",
      "parallel exactly. Choose another kind first, e.g.",
      "RNGkind(normal.kind = \"Inversion\") (R's default)"))
}

# One L'Ecuyer-CMRG stream per chain, derived from the session's generator
# (which advances by one draw); the session's own kind is left as it was.
chainSeeds <- function(chains) {
  seed <- sample.int(.Machine$integer.max, 1L)
  saved <- saveSessionSeed()
  on.exit(restoreSessionSeed(saved))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  seeds <- vector("list", chains)
  seeds[[1L]] <- get(".Random.seed", envir = globalenv())
  for (k in seq_len(chains - 1L))
    seeds[[k + 1L]] <- parallel::nextRNGStream(seeds[[k]])
  seeds
}

saveSessionSeed <- function() {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
  else NULL
}

restoreSessionSeed <- function(saved) {
  if (is.null(saved)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv())
  } else assign(".Random.seed", saved, envir = globalenv())
}

# --- the data's scale -------------------------------------------------------------

# Data of ordinary magnitude run as given. Others run multiplied by 2^k,
# with k bringing their largest magnitude near 1, so that no square or
# sum of squares overflows or underflows. Multiplying by a power of two is
# exact, and the model is equivariant under it when the variances (and so
# the variance prior's rate) scale with its square; the chains' states are
# kept on the user's scale and converted exactly at each run.
runScale <- function(x, y) {
  m <- max(abs(x), abs(y))
  if (!is.finite(m) || m == 0 || (m >= 2^-20 && m <= 2^40)) return(0L)
  as.integer(max(-1000, min(1000, -floor(log2(m)))))
}

# Multiplies by 2^k in two exact steps, so that 2^k itself never overflows.
timesPow2 <- function(v, k) if (k == 0L) v else v * 2^(k %/% 2L) * 2^(k - k %/% 2L)

scaleData <- function(data, k) {
  if (k == 0L) return(data)
  data$x <- timesPow2(data$x, k)
  data$y <- timesPow2(data$y, k)
  data
}

scalePrior <- function(prior, k) {
  if (k != 0L && !is.null(prior$bSgm)) prior$bSgm <- timesPow2(prior$bSgm, 2L * k)
  prior
}

# The fields of a chain's state that carry the data's unit: measurements'
# unit (k) or its square (2k). Other fields are left as they are.
stateUnits <- c(alfa = 1L, beta = 1L, sgmAlfa = 2L)
scaleState <- function(state, k) {
  if (k == 0L) return(state)
  for (name in intersect(names(stateUnits), names(state)))
    state[[name]] <- timesPow2(state[[name]], stateUnits[[name]] * k)
  state
}

# --- chunks -------------------------------------------------------------------------

# Sweeps per native call: the option mirelta.chunkSweeps when set, else
# sized from the work of one sweep and adapted to the measured time so that
# a chunk takes a tenth of a second (an interrupt waits at most that long)
# and, once a sweep is timed, at least minChunkSweeps sweeps: what each
# chunk costs besides its sweeps (the check of the state, the R calls, the
# threads' start) is then a small share of the run whatever the number of
# genes, since the check reads the state once and a sweep reads it too.
chunkTarget <- 0.1
minChunkSweeps <- 16L
firstChunk <- function(data) {
  fixed <- getOption("mirelta.chunkSweeps")
  if (!is.null(fixed)) return(checkCount(fixed, "mirelta.chunkSweeps", 1L))
  work <- nrow(data$x) * (ncol(data$x) + 3 * ncol(data$y) + 8)
  max(1L, as.integer(min(1e6, 1e6 / work)))
}
nextChunk <- function(size, seconds, done = size) {
  if (!is.null(getOption("mirelta.chunkSweeps"))) return(size)
  if (seconds <= 0) return(min(done * 2L, 1000000L))
  as.integer(max(1, min(done * 4, max(minChunkSweeps, done * chunkTarget / seconds), 1e6)))
}

# TRUE when an interrupt is pending (or comes while `expr` runs); the
# interrupt is then taken here.
interruptedBy <- function(expr)
  tryCatch(allowInterrupts({ expr; Sys.sleep(0); FALSE }),
           interrupt = function(e) TRUE)

# Every number of a chain's state must be finite; a state that is not
# cannot give sound probabilities. The parts of a state as R keeps it that
# are not, and the error that names them.
nonFiniteParts <- function(state)
  names(state)[vapply(state, function(v) is.double(v) && !all(is.finite(v)), logical(1))]

stopNonFinite <- function(bad, index, sweep)
  stop(sprintf(paste(
    "chain %d: the sampler's state (%s) became infinite or not a number by",
    "sweep %d, so the run cannot give probabilities. The data, the prior or",
    "the start values are too extreme for the sampler: check 'prior'",
    "(e.g. bSgm) and 'start', and look for genes whose measurements are",
    "far larger than the others'"), index, paste(bad, collapse = ", "),
    sweep), call. = FALSE)

# Runs one chain up to sweep `target`, chunk by chunk, and returns
# list(state, interrupted); an interrupt keeps every chunk done, and a
# worker's chain also stops, as if interrupted, once the file `stopFile`
# exists. A chain whose seed is a .Random.seed runs on that stream and the
# session's generator is restored afterwards; a chain without one runs on
# (and advances) the session's stream. A seed of another kind (a chain on
# another generator) is left to the model's engine. With a run-length
# `rule` (runlength.R) the chain also stops at the first of the rule's
# points where its error is below its precision, and its state says so
# (stopped = TRUE).
runChain <- function(chain, data, prior, burnIn, model, target,
                     tick = NULL, index = 1L, stopFile = NULL, rule = NULL)
  suspendInterrupts(
    tryCatch(runChainHeld(chain, data, prior, burnIn, model, target, tick, index,
                          stopFile, rule),
             error = function(e) stop(adviseMemory(conditionMessage(e)), call. = FALSE)))

runChainHeld <- function(chain, data, prior, burnIn, model, target, tick, index,
                         stopFile, rule = NULL) {
  if (is.integer(chain$seed)) {
    saved <- saveSessionSeed()
    on.exit(restoreSessionSeed(saved))
    assign(".Random.seed", chain$seed, envir = globalenv())
  }
  # The chain lives in native memory while it runs; each chunk advances its
  # state and keeps the generator state with it, so whenever an interrupt
  # comes, the two belong together. The state is checked there after every
  # chunk, and comes back to R once: at the end of the run or at its
  # interrupt.
  engine <- modelEngine(model)
  held <- engine$open(chain, data, prior)
  size <- firstChunk(data)
  hook <- getOption("mirelta.afterChunk")
  sweep <- chain$sweep
  interrupted <- FALSE
  stopped <- !is.null(rule) && isTRUE(chain$stopped)
  while (sweep < target && !stopped) {
    # A chunk ends at the rule's next point, where the chain's error is read.
    check <- if (is.null(rule)) target else nextCheckpoint(rule, burnIn, sweep)
    k <- as.integer(min(size, check - sweep, target - sweep))
    began <- proc.time()[["elapsed"]]
    next_ <- NULL
    if (interruptedBy(next_ <- engine$chunk(held, data, prior, k, burnIn))) {
      interrupted <- TRUE
      break
    }
    # A chunk may run fewer sweeps than asked (the thread tuner's trials).
    done <- next_ - sweep
    sweep <- next_
    bad <- engine$check(held, data)
    if (length(bad)) stopNonFinite(bad, index, sweep)
    size <- nextChunk(size, proc.time()[["elapsed"]] - began, max(1L, done))
    if (!is.null(rule) && sweep == check) {
      error <- engine$precision(held, burnIn)
      stopped <- is.finite(error) && error <= rule$perChain
    }
    if (!is.null(tick)) tick(if (stopped) target - sweep + done else done)
    if ((is.function(hook) && interruptedBy(hook(sweep))) ||
        (!is.null(stopFile) && file.exists(stopFile))) {
      interrupted <- TRUE
      break
    }
  }
  # An interrupted chunk may have run to its end before the interrupt was
  # taken: the chain's own state says how far it got.
  last <- if (interrupted) tryCatch(engine$state(held), error = function(e) chain)
          else engine$state(held)
  bad <- engine$check(held, data)
  if (length(bad)) stopNonFinite(bad, index, last$sweep)
  if (is.null(last$seed)) last["seed"] <- list(chain$seed)
  if (!is.null(rule)) last$stopped <- stopped
  list(state = last, interrupted = interrupted)
}

# --- where the chains run ---------------------------------------------------------

# The back-end of a run from the arguments: "serial", "fork" (cores
# processes), "cluster" (a parallel cluster) or "bp" (a BiocParallel
# param). One chain always runs in this session.
runBackend <- function(chains, cores, cluster, BPPARAM) {
  if (!is.null(cluster) && !is.null(BPPARAM))
    stopArg("give either 'cluster' or 'BPPARAM', not both")
  serial <- list(type = "serial", workers = 1L, label = "serial")
  if (!is.null(BPPARAM)) {
    if (!requireNamespace("BiocParallel", quietly = TRUE))
      stopArg("'BPPARAM' needs the package BiocParallel; install it first")
    if (!inherits(BPPARAM, "BiocParallelParam"))
      stopArg("'BPPARAM' must be NULL or a BiocParallel param, such as SnowParam() or BatchtoolsParam()")
    workers <- BiocParallel::bpnworkers(BPPARAM)
    label <- class(BPPARAM)[1]
    if (chains == 1L || inherits(BPPARAM, "SerialParam"))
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
  if (chains > 1L && cores > 1L && .Platform$OS.type == "unix")
    return(list(type = "fork", workers = cores, label = "forked"))
  serial
}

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
  sendCall <- utils::getFromNamespace("sendCall", "parallel")
  recvResult <- utils::getFromNamespace("recvResult", "parallel")
  interrupted <- interruptedBy(NULL)
  for (node in cluster) oneMessage(sendCall(node, fun, list()))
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
      values[i] <- list(oneMessage(recvResult(cluster[[i]])))
    }
    waiting <- waiting[!ready]
  }
  structure(values, interrupted = interrupted)
}

# A chain run as a job in a worker: list(state, interrupted), or
# list(error) with the chain's own error message.
chainJob <- function(job)
  tryCatch(runChain(job$chain, job$data, job$prior, job$burnIn, job$model,
                    job$target, index = job$index, stopFile = job$stopFile,
                    rule = job$rule),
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
# result is reported.
runForked <- function(jobs, workers) {
  selectChildren <- utils::getFromNamespace("selectChildren", "parallel")
  readChild <- utils::getFromNamespace("readChild", "parallel")
  rmChild <- utils::getFromNamespace("rmChild", "parallel")
  K <- length(jobs)
  results <- vector("list", K)
  running <- list()
  nextJob <- 1L
  intr <- workerInterrupts(jobs[[1L]]$stopFile)
  while ((nextJob <= K && !intr$taken()) || length(running)) {
    while (!intr$taken() && length(running) < workers && nextJob <= K) {
      running[[length(running) + 1L]] <-
        parallel::mcparallel(chainJob(jobs[[nextJob]]), name = nextJob,
                             mc.set.seed = FALSE, silent = FALSE)
      nextJob <- nextJob + 1L
    }
    pids <- vapply(running, function(p) p$pid, 0L)
    ready <- NULL
    intr$during(ready <- selectChildren(pids, 0.05))
    intr$check()
    for (pid in if (is.integer(ready)) ready else integer(0)) {
      at <- which(pids == pid)
      k <- as.integer(running[[at]]$name)
      r <- oneMessage(readChild(pid))
      if (is.raw(r)) {
        rmChild(pid)
        results[k] <- list(unserialize(r))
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
  for (attempt in 1:3)
    if (!intr$during(suppressWarnings(parallel::mccollect(running, wait = FALSE, timeout = 0.1))))
      break
  results
}

# Chains on a socket cluster, one job per free worker. An interrupt is
# passed on to the workers on this host through the jobs' stop file (a
# signal could cut a worker's read of its job and break the cluster); a
# worker that does not hand back its chain in time (on another host, say)
# is left running, and the message says so.
runOnCluster <- function(jobs, cluster, info) {
  sendCall <- utils::getFromNamespace("sendCall", "parallel")
  recvResult <- utils::getFromNamespace("recvResult", "parallel")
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
  repeat {
    free <- which(is.na(onNode) & !dead)
    while (length(free) && nextJob <= K && !intr$check() && !intr$taken()) {
      n <- free[1L]
      oneMessage(sendCall(cluster[[n]], remoteChainJob, list(jobs[[nextJob]]), tag = nextJob))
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
      value <- tryCatch(oneMessage(recvResult(cluster[[n]])), error = function(e) e,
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
    }
    if (intr$overdue()) {
      for (n in which(!is.na(onNode)))
        results[onNode[n]] <- list(failure(sprintf(
          "its worker (%d of the cluster, on %s) did not hand it back after the interrupt; the cluster is still busy with it: stop it with parallel::stopCluster() and make a new one",
          n, info[[n]]$host)))
      break
    }
  }
  list(results = results, interrupted = intr$taken())
}

# Chains through a BiocParallel param. BiocParallel hands results back all
# at once: an interrupt drops the chains that were running.
runOnParam <- function(jobs, BPPARAM) {
  out <- NULL
  if (interruptedBy(out <- tryCatch(BiocParallel::bptry(
        BiocParallel::bplapply(jobs, remoteChainJob, BPPARAM = BPPARAM)),
        error = function(e) e)))
    return(list(results = lapply(jobs, function(job) failure(
      "it was running through 'BPPARAM' when the run was interrupted, and BiocParallel hands back no part of its work; if 'BPPARAM' was started with bpstart(), stop it with bpstop() and start it again")),
      interrupted = TRUE))
  if (inherits(out, "error"))
    return(list(results = lapply(jobs, function(job) failure(sprintf(
      "'BPPARAM' failed to run the chains: %s", conditionMessage(out)))),
      interrupted = FALSE))
  results <- lapply(out, function(r)
    if (inherits(r, "condition")) failure(sprintf("its worker failed: %s", conditionMessage(r)))
    else r)
  list(results = results, interrupted = FALSE)
}

# --- a run --------------------------------------------------------------------------

# Runs every chain of the fit up to sweep `runTo` on the back-end, and
# finishes the fit: interrupts and failed workers leave it incomplete with
# what was done; a chain's own error stops the run.
runChains <- function(fit, runTo, backend, progress)
  suspendInterrupts(runChainsHeld(fit, runTo, backend, progress))

runChainsHeld <- function(fit, runTo, backend, progress) {
  k <- if (is.null(fit$scale)) 0L else fit$scale
  data <- scaleData(fit$data, k)
  prior <- scalePrior(fit$prior, k)
  chains <- lapply(fit$chains, scaleState, k)
  K <- length(chains)
  notes <- character(0)
  interrupted <- FALSE
  if (backend$type == "serial") {
    todo <- sum(vapply(chains, function(ch) max(0, runTo - ch$sweep), 0))
    bar <- if (progress && todo > 0)
      utils::txtProgressBar(min = 0, max = todo, style = 3) else NULL
    done <- 0
    tick <- function(n) {
      done <<- done + n
      if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    }
    for (i in seq_len(K)) {
      r <- runChain(chains[[i]], data, prior, fit$burnIn, fit$model, runTo,
                    tick, index = i, rule = fit$runLength)
      chains[[i]] <- r$state
      if (r$interrupted) {
        interrupted <- TRUE
        break
      }
    }
    if (!is.null(bar)) close(bar)
  } else {
    saved <- saveSessionSeed()
    lib <- packageLibrary()
    stopFile <- tempfile("mirelta-stop")
    on.exit(unlink(stopFile))
    jobs <- lapply(seq_len(K), function(i)
      list(chain = chains[[i]], data = data, prior = prior, burnIn = fit$burnIn,
           model = fit$model, target = runTo, index = i, lib = lib,
           stopFile = stopFile, rule = fit$runLength))
    if (progress) message(sprintf("running %d chains in parallel (%s) ...", K,
                                  backend$label))
    run <- switch(backend$type,
                  fork = runForked(jobs, backend$workers),
                  cluster = runOnCluster(jobs, backend$cluster, backend$info),
                  bp = runOnParam(jobs, backend$BPPARAM))
    restoreSessionSeed(saved)
    interrupted <- run$interrupted
    for (i in seq_len(K)) {
      r <- run$results[[i]]
      if (!is.null(r$error))
        stop(sprintf("chain %d failed: %s", i, adviseMemory(r$error)), call. = FALSE)
      if (!is.null(r$failure)) {
        notes <- c(notes, sprintf("chain %d failed: %s; it is kept at sweep %d",
                                  i, r$failure, chains[[i]]$sweep))
      } else if (is.list(r$state)) {
        chains[[i]] <- r$state
      } else if (!interrupted) {
        # Not started (an interrupted run starts no more chains) or lost.
        notes <- c(notes, sprintf("chain %d failed: no worker was left to run it, or its worker handed back no state; it is kept at sweep %d",
                                  i, chains[[i]]$sweep))
      }
    }
  }
  fit$chains <- lapply(chains, scaleState, -k)
  fit <- finishFit(fit, interrupted, notes)
  # An interrupt that comes after the last chunk is taken here, so that it
  # does not stop the caller's next statement.
  interruptedBy(NULL)
  fit
}

# The shares from the counts: per chain count / retained sweeps, and their
# mean over the chains that retained any sweep.
countShares <- function(fit) {
  sweeps <- vapply(fit$chains, function(ch) ch$sweep, 0L)
  retained <- sweeps - fit$burnIn
  nGen <- length(fit$genes)
  chainProb <- vapply(seq_along(fit$chains), function(k) {
    if (retained[k] > 0) fit$chains[[k]]$count / retained[k]
    else rep(NaN, nGen)
  }, numeric(nGen))
  chainProb <- matrix(chainProb, nrow = nGen,
                      dimnames = list(fit$genes, paste0("chain", seq_along(fit$chains))))
  ok <- retained > 0
  prob <- if (any(ok)) rowMeans(chainProb[, ok, drop = FALSE]) else rep(NaN, nGen)
  names(prob) <- fit$genes
  list(prob = prob, chainProb = chainProb, estimates = NULL)
}

# Each model's probabilities (and estimates, where it has them).
chainShares <- function(fit)
  if (identical(fit$model, "moderated")) moderatedShares(fit) else countShares(fit)

# Shares, sweeps and status; a fit is complete when every chain reached
# the target and retained sweeps.
finishFit <- function(fit, interrupted = FALSE, notes = character(0)) {
  fit$sweeps <- vapply(fit$chains, function(ch) ch$sweep, 0L)
  shares <- chainShares(fit)
  fit$prob <- shares$prob
  fit$chainProb <- shares$chainProb
  fit$estimates <- shares$estimates
  fit$completed <- all(chainsDone(fit)) && all(fit$sweeps > fit$burnIn)
  rule <- fit$runLength
  if (fit$completed && !is.null(rule) &&
      !all(vapply(fit$chains, function(ch) isTRUE(ch$stopped), logical(1)))) {
    largest <- suppressWarnings(max(fit$estimates$MCSE, na.rm = TRUE))
    notes <- c(notes, sprintf(
      "the run reached its most sweeps (%d) before every probability's Monte Carlo error was below %g (the largest is %s): continue it with update(fit, nIter = ...)",
      fit$nIter, rule$precision, format(largest, digits = 2)))
  }
  if (!fit$completed) {
    what <- if (interrupted) "the run was interrupted" else "the run stopped short"
    warning(paste(c(notes, sprintf(
      "%s after %s of %s; the fit holds the sweeps done so far: continue it with update(fit)",
      what, paste(fit$sweeps, collapse = "/"), plural(fit$nIter, "sweep"))), collapse = "\n"),
      call. = FALSE)
  } else if (length(notes)) warning(paste(notes, collapse = "\n"), call. = FALSE)
  fit
}

# --- update() -----------------------------------------------------------------------

updatable <- c("nIter", "cores", "cluster", "BPPARAM", "progress")

# Whether the fit's chains draw from R's generator (fits made before the
# native streams did).
usesSessionStream <- function(fit)
  is.null(fit$settings$rng) || identical(fit$settings$rng, "R")

update.mirelta <- function(object, nIter = NULL, progress = interactive(),
                           cores = NULL, cluster = NULL, BPPARAM = NULL, ...) {
  thisCall <- match.call()
  extra <- names(match.call(expand.dots = FALSE)$...)
  if (length(list(...))) {
    extra <- if (is.null(extra)) rep("", length(list(...))) else extra
    shown <- ifelse(nzchar(extra), sprintf("'%s'", extra), "an unnamed argument")
    stopArg(paste(
      "update() cannot change %s: it continues the same run (data, model,",
      "prior, burn-in and chains). It can change only %s; for other settings",
      "run mirelta() again"),
      paste(shown, collapse = ", "), paste0("'", updatable, "'", collapse = ", "))
  }
  suspendInterrupts({
    fit <- object
    checkFit(fit, "object")
    sweptTo <- max(fit$sweeps)
    if (is.null(nIter)) {
      if (all(chainsDone(fit)))
        stopArg("the fit is complete; give 'nIter', the number of sweeps to add")
      runTo <- fit$nIter
    } else {
      nIter <- checkCount(nIter, "nIter", 1L)
      if (sweptTo > .Machine$integer.max - nIter)
        stopArg("'nIter' would take the chains past %d sweeps", .Machine$integer.max)
      runTo <- sweptTo + nIter
      # The target of the run is never lowered: a short update of an
      # interrupted fit leaves it incomplete. A run that stopped at its
      # precision becomes one of that many sweeps more.
      if (!is.null(fit$runLength)) {
        fit$nIter <- runTo
        fit["runLength"] <- list(NULL)
        fit$chains <- lapply(fit$chains, function(ch) { ch$stopped <- NULL; ch })
      } else fit$nIter <- max(fit$nIter, runTo)
    }
    if (is.null(cores)) cores <- fit$settings$cores
    cores <- checkCount(cores, "cores", 1L)
    checkProgress(progress)
    if (usesSessionStream(fit)) checkNormalKind()
    backend <- runBackend(length(fit$chains), cores, cluster, BPPARAM)
    if (!is.null(fit$data$mod) && !is.null(fit$settings$threads))
      fit$data$mod$threads <- max(1L, fit$settings$threads %/%
                                        min(length(fit$chains), backend$workers))
    # Every chain continues on its own saved stream; the session's generator
    # is left as it was.
    fit$chains <- lapply(fit$chains, function(ch) {
      if (is.null(ch$seed) && usesSessionStream(fit))
        ch["seed"] <- list(saveSessionSeed())
      ch
    })
    fit$settings$cores <- cores
    fit$settings$backend <- backend$label
    fit$updates <- c(fit$updates, list(thisCall))
    runChains(fit, runTo, backend, progress)
  })
}
