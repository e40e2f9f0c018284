# The user's entry: checks everything and builds the fit; the run itself
# (R/run.R) goes chunk by chunk through each model's engine.

# The models of mirelta(). "pointwise" and "marginal" run the sweep of the
# native entry Gibbs (by the effect model's code); "moderated" runs its own
# chain (R/moderated.R).
effectModels <- c(pointwise = 0L, marginal = 1L)
modelNames <- c("moderated", names(effectModels))

# How a chain of a given model lives in native memory: open() builds it from
# the chain's state as R keeps it, chunk() runs sweeps on it and returns the
# index of the next sweep, check() names the parts of its state that are not
# finite, state() hands its state back as R keeps it. Every model answers
# these four, so the run machinery never looks at the model; a model whose
# run can stop at a precision also answers precision(), its largest Monte
# Carlo error of a probability past a burn-in.
modelEngine <- function(model) {
  if (model == "moderated")
    return(list(
      open = function(chain, data, prior)
        .Call(mirelta_moderated_chain, data$mod$lik, data$mod$conc,
              data$mod$lambda, data$mod$generator, chain[moderatedStateNames]),
      chunk = threadTuner(function(held, sweeps, burnIn, threads)
        .Call(mirelta_moderated_chunk, held, sweeps, burnIn, threads)),
      check = function(held, data) .Call(mirelta_moderated_check, held, data$mod$threads),
      precision = function(held, burnIn)
        chainPrecision(.Call(mirelta_moderated_progress, held, burnIn), burnIn),
      state = function(held) .Call(mirelta_moderated_state, held)))
  code <- effectModels[[model]]
  list(
    open = function(chain, data, prior)
      .Call(mirelta_chain, data$x, data$y, chain),
    chunk = function(held, data, prior, sweeps, burnIn)
      .Call(mirelta_chunk, held, data$w, priorVector(prior), sweeps, burnIn,
            code),
    check = function(held, data) nonFiniteParts(.Call(mirelta_chain_state, held)),
    state = function(held) .Call(mirelta_chain_state, held))
}

# A chunk runner that picks its thread count by the time a sweep takes.
# The draws do not depend on the threads, so the choice changes nothing
# but the time: a machine busy with other work can make every barrier of a
# sweep wait, and fewer threads then run faster. It times the requested
# count first, then half of it and one, keeps the fastest (seconds per
# sweep, averaged over its chunks), and tries the others again every 16th
# chunk. Only chunks of at least `minSeconds` count: the first chunks of a
# run are a few sweeps long, and their times say more about starting the
# threads than about a sweep. A trial of fewer threads starts on as many
# fewer sweeps, so that it takes no longer than a chunk on all of them, and
# doubles them while it is too short to time. Trials cost time (one thread
# runs its share of a chunk many times slower) and pay it back only over a
# long run: a chunk is a trial only when, on the fastest count, it takes at
# least `trialSeconds`. Chunks grow to a tenth of a second, so a run that
# takes less than a few tenths never tries, and a long one spends at most
# about one chunk in sixteen on trials.
threadTuner <- function(run, minSeconds = 0.01, trialSeconds = 0.05,
                        clock = function() proc.time()[["elapsed"]]) {
  rate <- numeric(0)
  part <- numeric(0)
  calls <- 0L
  function(held, data, prior, sweeps, burnIn) {
    full <- data$mod$threads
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
    sweep <- run(held, sweeps, burnIn, threads)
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

moderatedStateNames <- c("share", "sweep", "acc", "accSq", "trace", "thin",
                         "seed", "key")

# Generators: R's own (the only one of "pointwise" and "marginal") or the
# native counter-based streams, which threads can share.
generators <- c(native = 0L, R = 1L)

checkRng <- function(rng, model) {
  if (is.null(rng)) return(if (model == "moderated") "native" else "R")
  if (!is.character(rng) || length(rng) != 1L || !(rng %in% names(generators)))
    stopArg("'rng' must be NULL, \"native\" or \"R\"")
  if (rng == "native" && model != "moderated")
    stopArg("the %s model draws from R's generator only: use rng = \"R\" (or NULL)",
            dQuote(model, FALSE))
  rng
}

# Threads per chain: the request (by default the option mirelta.threads, else
# every core the machine has, or 2 under R CMD check's core limit), shared by
# the chains that run at the same time.
defaultThreads <- function() {
  opt <- getOption("mirelta.threads")
  if (!is.null(opt)) return(checkCount(opt, "mirelta.threads", 1L))
  if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) return(2L)
  max(1L, parallel::detectCores(logical = TRUE), na.rm = TRUE)
}

mirelta <- function(x, y = NULL, group = NULL, weights = NULL, assay = NULL,
                    nIter = NULL, burnIn = NULL, precision = NULL,
                    prior = mireltaPrior(), start = NULL,
                    model = "moderated", chains = 1, cores = 1,
                    cluster = NULL, BPPARAM = NULL, progress = interactive(),
                    threads = NULL, rng = NULL) {
  call <- match.call()
  # Interrupts are held back from here on and taken only where the run can
  # keep what it has done (see runChains).
  suspendInterrupts({
    data <- mireltaData(x, y, group, assay, call)
    model <- checkModel(model)
    refuseForModel(data, model, prior)
    nGen <- nrow(data$x)
    data$w <- checkWeights(weights, nGen, data$genes)
    rng <- checkRng(rng, model)
    chains <- checkCount(chains, "chains", 1L)
    run <- runLength(nIter, burnIn, precision, model, chains)
    nIter <- run$nIter
    burnIn <- run$burnIn
    cores <- checkCount(cores, "cores", 1L)
    threads <- if (is.null(threads)) defaultThreads()
               else checkCount(threads, "threads", 1L)
    checkProgress(progress)
    if (rng == "R") checkNormalKind()
    backend <- runBackend(chains, cores, cluster, BPPARAM)
    prior <- asPrior(prior)
    scale <- 0L
    if (model == "moderated") {
      # The model shifts and scales the data itself (R/moderated.R).
      if (!is.null(start))
        stopArg("'start' applies to the \"pointwise\" and \"marginal\" models; the moderated model starts from its shares")
      data$mod <- moderatedSetup(data, prior, threads)
      warnWideNull(data$mod, prior)
      data$mod$generator <- generators[[rng]]
      # Chains that run at the same time share the threads.
      data$mod$threads <- max(1L, threads %/% min(chains, backend$workers))
      keys <- streamKeys(chains)
      seeds <- if (chains == 1L || rng == "native") vector("list", chains)
               else chainSeeds(chains)
      chainStates <- lapply(seq_len(chains), function(k) {
        st <- moderatedStart(data$mod, keys[[k]])
        st["seed"] <- list(seeds[[k]])
        st
      })
    } else {
      # The prior and the default start are set from the data on the scale
      # the chains run on, and kept on the user's.
      scale <- runScale(data$x, data$y)
      scaled <- scaleData(data, scale)
      prior <- scalePrior(resolvePrior(scalePrior(prior, scale), scaled), -scale)
      if (prior$kRho >= nGen)
        stopArg("'prior$kRho' (%g) must be below the number of genes (%d)",
                prior$kRho, nGen)
      given <- start
      start <- mireltaStart(start, data, prior)
      if (scale != 0L) {
        defaults <- scaleState(mireltaStart(NULL, scaled, scalePrior(prior, scale)), -scale)
        fill <- setdiff(names(defaults), names(given))
        start[fill] <- defaults[fill]
      }
      state <- list(alfa = start$alfa, beta = start$beta, sgmAlfa = start$sgmAlfa,
                    rho = start$rho, sweep = 0L, count = integer(nGen), seed = NULL)
      seeds <- if (chains == 1L) list(NULL) else chainSeeds(chains)
      chainStates <- lapply(seeds, function(seed) {
        state["seed"] <- list(seed)
        state
      })
    }
    fit <- structure(
      list(prob = NULL, chainProb = NULL, chains = chainStates, genes = data$genes,
           groups = data$groups,
           data = data[intersect(c("x", "y", "w", "wx", "wy", "mod"), names(data))],
           genelist = data$genelist, nIter = nIter, burnIn = burnIn,
           runLength = run$rule,
           prior = prior, start = start, model = model,
           settings = list(chains = chains, cores = cores, threads = threads,
                           rng = rng, backend = backend$label),
           scale = scale, call = call, updates = list(), completed = FALSE),
      class = "mirelta")
    runChains(fit, nIter, backend, progress)
  })
}

checkProgress <- function(progress)
  if (!isTRUE(progress) && !isFALSE(progress))
    stopArg("'progress' must be TRUE or FALSE")

checkModel <- function(model) {
  if (!is.character(model) || length(model) != 1L ||
      !(model %in% modelNames))
    stopArg("'model' must be one of %s",
            paste0('"', modelNames, '"', collapse = ", "))
  model
}
