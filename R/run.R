# Running the chains of a fit: the chunk loop of one chain on its model's
# engine (engines.R), every chain of a run on its back-end (backends.R), the
# fit finished from the chains' states, and update(), which continues a fit.
#
# Interrupts: a run holds interrupts back (suspendInterrupts) and lets them
# in only at points where the work done so far is safe: while a chunk runs
# (the native chain then holds a whole state, whatever the moment) and at
# explicit checks. An interrupt that comes during the set-up or the
# bookkeeping waits for the next such point, a fraction of a second away,
# and never reaches the statement after the run.

# --- what a failed run says ----------------------------------------------------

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
  # Exact names: `$` would take the moderated set-up, data$moderated, for m.
  m <- data[["m"]]
  x <- data[["x"]]
  work <- if (is.null(m)) nrow(x) * (ncol(x) + 3 * ncol(data[["y"]]) + 8)
          else nrow(m) * (2 * ncol(m) + 8)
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
# another generator) is left to the model's engine. `inputs` is what the
# chains of the run read (chainInputs()). With a run-length rule in inputs
# (runlength.R) the chain also stops at the first of the rule's points
# where its error is below its precision, and its state says so (stopped).
runChain <- function(chain, inputs, target, tick = NULL, index = 1L, stopFile = NULL)
  suspendInterrupts(
    tryCatch(runChainHeld(chain, inputs, target, tick, index, stopFile),
             error = function(e) stop(adviseMemory(conditionMessage(e)), call. = FALSE)))

runChainHeld <- function(chain, inputs, target, tick, index, stopFile) {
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
  engine <- modelEngine(inputs$model)
  held <- engine$open(chain, inputs)
  size <- firstChunk(inputs$data)
  hook <- getOption("mirelta.afterChunk")
  rule <- inputs$rule
  sweep <- chain$sweep
  interrupted <- FALSE
  stopped <- !is.null(rule) && isTRUE(chain$stopped)
  while (sweep < target && !stopped) {
    # A chunk ends at the rule's next point, where the chain's error is read.
    check <- if (is.null(rule)) target else nextCheckpoint(rule, inputs$burnIn, sweep)
    k <- as.integer(min(size, check - sweep, target - sweep))
    began <- proc.time()[["elapsed"]]
    next_ <- NULL
    if (interruptedBy(next_ <- engine$chunk(held, inputs, k))) {
      interrupted <- TRUE
      break
    }
    # A chunk may run fewer sweeps than asked (the thread tuner's trials).
    done <- next_ - sweep
    sweep <- next_
    bad <- engine$check(held, inputs)
    if (length(bad)) stopNonFinite(bad, index, sweep)
    size <- nextChunk(size, proc.time()[["elapsed"]] - began, max(1L, done))
    if (!is.null(rule) && sweep == check) {
      error <- engine$precision(held, inputs)
      stopped <- is.finite(error) && error <= rule$perChain
    }
    if (!is.null(tick)) tick(if (stopped) target - sweep + done else done)
    if ((is.function(hook) && interruptedBy(hook(sweep))) ||
        (!is.null(stopFile) && file.exists(stopFile))) {
      interrupted <- TRUE
      break
    }
  }
  # What only chunks read goes before R takes its copy of the state.
  if (!is.null(engine$finish)) engine$finish(held)
  # An interrupted chunk may have run to its end before the interrupt was
  # taken: the chain's own state says how far it got.
  last <- if (interrupted) tryCatch(engine$state(held, inputs), error = function(e) chain)
          else engine$state(held, inputs)
  bad <- engine$check(held, inputs)
  if (length(bad)) stopNonFinite(bad, index, last$sweep)
  # The chain's native memory goes now, before the summary takes its own.
  engine$release(held)
  if (is.null(last$seed)) last["seed"] <- list(chain$seed)
  if (!is.null(rule)) last$stopped <- stopped
  list(state = last, interrupted = interrupted)
}

# --- a run --------------------------------------------------------------------------

# The sweeps a chain is expected to run towards sweep runTo, for its
# progress bar: all of them for a fixed run; for a run that stops at its
# precision, those up to the rule's next point, where it stops unless its
# error is still above the precision (it then runs on, and the bar waits
# just short of its end).
expectedSweeps <- function(chain, inputs, runTo) {
  rule <- inputs$rule
  if (!is.null(rule) && isTRUE(chain$stopped)) return(0)
  end <- if (is.null(rule)) runTo
         else min(runTo, nextCheckpoint(rule, inputs$burnIn, chain$sweep))
  max(0, end - chain$sweep)
}

# What every chain of a run reads: the model, the fit's data (with the
# model's set-up), prior, burn-in and the data's scale, the threads of each
# chain on this back-end, and the rule of a run that stops at a precision.
chainInputs <- function(fit, backend)
  list(model = fit$model, data = fit$data, prior = fit$prior, burnIn = fit$burnIn,
       scale = if (is.null(fit$scale)) 0L else fit$scale,
       threads = threadsPerChain(fit, backend$workers), rule = fit$runLength)

# Runs every chain of the fit up to sweep `runTo` on the back-end, and
# finishes the fit: interrupts and failed workers leave it incomplete with
# what was done; a chain's own error stops the run.
runChains <- function(fit, runTo, backend, progress)
  suspendInterrupts(runChainsHeld(fit, runTo, backend, progress))

runChainsHeld <- function(fit, runTo, backend, progress) {
  inputs <- chainInputs(fit, backend)
  chains <- fit$chains
  K <- length(chains)
  notes <- character(0)
  interrupted <- FALSE
  if (backend$type == "serial") {
    expected <- vapply(chains, expectedSweeps, 0, inputs = inputs, runTo = runTo)
    bar <- if (progress && sum(expected) > 0)
      utils::txtProgressBar(min = 0, max = sum(expected), style = 3) else NULL
    # The bar counts each chain's sweeps up to its expected ones; a chain
    # that may run on past them (to its next point of the rule) stays just
    # short of them until it ends.
    finished <- 0
    current <- 0
    short <- if (is.null(inputs$rule)) 0 else 1
    tick <- function(n) {
      current <<- current + n
      if (!is.null(bar))
        utils::setTxtProgressBar(bar, finished + min(current, max(0, expected[i] - short)))
    }
    for (i in seq_len(K)) {
      current <- 0
      r <- runChain(chains[[i]], inputs, runTo, tick, index = i)
      chains[[i]] <- r$state
      if (r$interrupted) {
        interrupted <- TRUE
        break
      }
      finished <- finished + expected[i]
      if (!is.null(bar)) utils::setTxtProgressBar(bar, finished)
    }
    if (!is.null(bar)) close(bar)
  } else {
    saved <- saveSessionSeed()
    lib <- packageLibrary()
    stopFile <- tempfile("mirelta-stop")
    # An interrupted run through a BiocParallel param keeps its stop file
    # (in the session's temporary directory): BiocParallel returns before
    # its jobs have seen it, and a job that starts later (batchtools) must
    # still stop.
    run <- NULL
    on.exit(if (!isTRUE(run$keepStopFile)) unlink(stopFile))
    jobs <- lapply(seq_len(K), function(i)
      list(chain = chains[[i]], inputs = inputs, target = runTo, index = i,
           lib = lib, stopFile = stopFile))
    if (progress) message(sprintf("running %d chains in parallel (%s) ...", K,
                                  backend$label))
    run <- runOnBackend(jobs, backend)
    restoreSessionSeed(saved)
    interrupted <- run$interrupted
    for (i in seq_len(K)) {
      r <- run$results[[i]]
      if (!is.null(r$error)) {
        # An error of the chain's own (its state) already names it.
        message <- adviseMemory(r$error)
        stop(if (startsWith(message, sprintf("chain %d: ", i))) message
             else sprintf("chain %d failed: %s", i, message), call. = FALSE)
      }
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
  fit$chains <- chains
  fit <- finishFit(fit, interrupted, notes)
  # An interrupt that comes after the last chunk is taken here, so that it
  # does not stop the caller's next statement.
  interruptedBy(NULL)
  fit
}

# Probabilities, estimates, sweeps and status; a fit is complete when every
# chain reached the target, or stopped at its precision, and retained
# sweeps.
finishFit <- function(fit, interrupted = FALSE, notes = character(0)) {
  fit$sweeps <- vapply(fit$chains, function(ch) ch$sweep, 0L)
  probs <- modelEngine(fit$model)$summarise(fit, fitThreads(fit))
  fit$prob <- probs$prob
  fit$chainProb <- probs$chainProb
  fit$estimates <- probs$estimates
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
    where <- sprintf(if (length(fit$sweeps) > 1L) "with its chains at %s of %s%s" else "after %s of %s%s",
                     listCounts(fit$sweeps), if (is.null(rule)) "" else "at most ",
                     plural(fit$nIter, "sweep"))
    warning(paste(c(notes, sprintf(
      "%s %s; the fit holds the sweeps done so far: continue it with update(fit)",
      what, where)), collapse = "\n"),
      call. = FALSE)
  } else if (length(notes)) warning(paste(notes, collapse = "\n"), call. = FALSE)
  fit
}

# --- update() -----------------------------------------------------------------------

updatable <- c("nIter", "cores", "cluster", "BPPARAM", "threads", "progress")

# Whether the fit's chains draw from R's generator (a fit that names no
# generator ran on it).
usesSessionStream <- function(fit)
  is.null(fit$settings$rng) || identical(fit$settings$rng, "R")

update.mirelta <- function(object, nIter = NULL, progress = interactive(),
                           cores = NULL, cluster = NULL, BPPARAM = NULL, threads = NULL,
                           ...) {
  thisCall <- recordedCall(match.call(), "object")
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
    fit <- checkFit(fit, "object")
    if (isComparisonSet(fit))
      return(updateComparisons(fit, list(nIter = nIter, progress = progress, cores = cores,
                                         cluster = cluster, BPPARAM = BPPARAM,
                                         threads = threads), thisCall))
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
      # interrupted fit leaves it incomplete. A run that stops at its
      # precision becomes one of that many sweeps more.
      if (!is.null(fit$runLength)) {
        fit$nIter <- runTo
        fit["runLength"] <- list(NULL)
        fit$chains <- lapply(fit$chains, function(ch) { ch$stopped <- NULL; ch })
      } else fit$nIter <- max(fit$nIter, runTo)
    }
    # The fit's cores unless this call names where the chains go.
    if (is.null(cores) && is.null(cluster) && is.null(BPPARAM)) cores <- fit$settings$cores
    cores <- checkCores(cores)
    # The threads change the time only, never a draw; NULL keeps the fit's.
    if (!is.null(threads)) fit$settings$threads <- requestedThreads(threads)
    checkProgress(progress)
    if (usesSessionStream(fit)) checkNormalKind()
    backend <- runBackend(length(fit$chains), cores, cluster, BPPARAM)
    # Every chain continues on its own saved stream; the session's generator
    # is left as it was.
    fit$chains <- lapply(fit$chains, function(ch) {
      if (is.null(ch$seed) && usesSessionStream(fit))
        ch["seed"] <- list(saveSessionSeed())
      ch
    })
    fit$settings["cores"] <- list(cores)
    fit$settings$backend <- backend$label
    fit$updates <- c(fit$updates, list(thisCall))
    runChains(fit, runTo, backend, progress)
  })
}
