# The user's entry: checks everything, then runs the chains in chunks of
# sweeps through the native chunk routine.

# The models of mirelta(). "pointwise" and "marginal" run the sweep of the
# native entry Gibbs (by the effect model's code); "moderated" runs its own
# chain (R/moderated.R).
effectModels <- c(pointwise = 0L, marginal = 1L)
modelNames <- c("moderated", names(effectModels))

# How a chain of a given model lives in native memory: open() builds it from
# the chain's state as R keeps it, chunk() runs sweeps on it and returns the
# index of the next sweep, state() hands its state back as R keeps it. Every
# model answers these three, so the run machinery never looks at the model.
modelEngine <- function(model) {
  if (model == "moderated")
    return(list(
      open = function(chain, data, prior)
        .Call(mirelta_moderated_chain, data$mod$lik, data$mod$conc,
              data$mod$lambda, data$mod$generator, chain[moderatedStateNames]),
      chunk = threadTuner(function(held, sweeps, burnIn, threads)
        .Call(mirelta_moderated_chunk, held, sweeps, burnIn, threads)),
      state = function(held) .Call(mirelta_moderated_state, held)))
  code <- effectModels[[model]]
  list(
    open = function(chain, data, prior)
      .Call(mirelta_chain, data$x, data$y, chain),
    chunk = function(held, data, prior, sweeps, burnIn)
      .Call(mirelta_chunk, held, data$w, priorVector(prior), sweeps, burnIn,
            code),
    state = function(held) .Call(mirelta_chain_state, held))
}

# A chunk runner that picks its thread count by the time a sweep takes.
# The draws do not depend on the threads, so the choice changes nothing
# but the time: a machine busy with other work can make every barrier of a
# sweep wait, and fewer threads then run faster. It tries the requested
# count, half of it and one, keeps the fastest (seconds per sweep, averaged
# over its chunks), and tries the others again every 16th chunk.
threadTuner <- function(run) {
  rate <- numeric(0)
  calls <- 0L
  function(held, data, prior, sweeps, burnIn) {
    full <- data$mod$threads
    counts <- unique(c(full, max(1L, full %/% 2L), 1L))
    untried <- counts[!(as.character(counts) %in% names(rate))]
    threads <- if (calls == 0L || length(rate) == 0L) full
               else if (length(untried) > 0L) untried[1]
               else if (calls %% 16L == 0L) counts[(calls %/% 16L) %% length(counts) + 1L]
               else as.integer(names(rate)[which.min(rate)])
    began <- proc.time()[["elapsed"]]
    sweep <- run(held, sweeps, burnIn, threads)
    took <- (proc.time()[["elapsed"]] - began) / max(1L, sweeps)
    key <- as.character(threads)
    # The first chunk pays for starting up: it is not counted.
    if (calls > 0L)
      rate[key] <<- if (is.na(rate[key])) took else (rate[key] + took) / 2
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
                    nIter = 5000,
                    burnIn = nIter %/% 2, prior = mireltaPrior(), start = NULL,
                    model = "moderated", chains = 1, cores = 1,
                    cluster = NULL, progress = interactive(), threads = NULL,
                    rng = NULL) {
  call <- match.call()
  data <- mireltaData(x, y, group, assay, call)
  model <- checkModel(model)
  refuseForModel(data, model, prior)
  nGen <- nrow(data$x)
  data$w <- checkWeights(weights, nGen)
  nIter <- checkCount(nIter, "nIter", 1L)
  if (!isWhole(burnIn) || burnIn < 0 || burnIn >= nIter)
    stopArg("'burnIn' must be a whole number of sweeps from 0 to nIter - 1 (%d)",
            nIter - 1L)
  burnIn <- as.integer(burnIn)
  rng <- checkRng(rng, model)
  chains <- checkCount(chains, "chains", 1L)
  cores <- checkCount(cores, "cores", 1L)
  threads <- if (is.null(threads)) defaultThreads()
             else checkCount(threads, "threads", 1L)
  if (!is.null(cluster)) checkCluster(cluster)
  checkProgress(progress)
  prior <- asPrior(prior)
  if (model == "moderated") {
    if (!is.null(start))
      stopArg("'start' applies to the \"pointwise\" and \"marginal\" models; the moderated model starts from its shares")
    data$mod <- moderatedSetup(data, prior)
    data$mod$generator <- generators[[rng]]
    parallelChains <- if (chains > 1L && (!is.null(cluster) || cores > 1L))
      min(chains, if (is.null(cluster)) cores else length(cluster)) else 1L
    data$mod$threads <- max(1L, threads %/% parallelChains)
    keys <- streamKeys(chains)
    seeds <- if (chains == 1L || rng == "native") vector("list", chains)
             else chainSeeds(chains)
    chainStates <- lapply(seq_len(chains), function(k) {
      st <- moderatedStart(data$mod, keys[[k]])
      st["seed"] <- list(seeds[[k]])
      st
    })
  } else {
    prior <- resolvePrior(prior, data)
    if (prior$kRho >= nGen)
      stopArg("'prior$kRho' (%g) must be below the number of genes (%d)",
              prior$kRho, nGen)
    start <- mireltaStart(start, data, prior)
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
         genelist = data$genelist, nIter = nIter,
         burnIn = burnIn, prior = prior, start = start, model = model,
         settings = list(chains = chains, cores = cores, threads = threads,
                         rng = rng), call = call,
         completed = FALSE),
    class = "mirelta")
  runChains(fit, nIter, cores, cluster, progress)
}

# A cluster must answer before any chain is started.
checkCluster <- function(cluster) {
  if (!inherits(cluster, "cluster"))
    stopArg("'cluster' must be NULL or a cluster from parallel::makeCluster()")
  ok <- tryCatch(all(unlist(parallel::clusterCall(cluster, function() TRUE))),
                 error = function(e) FALSE)
  if (!isTRUE(ok))
    stopArg("'cluster' does not answer; was it stopped? Make a new one with parallel::makeCluster()")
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

# Sweeps per native call: the option mirelta.chunkSweeps when set, else
# sized from the work of one sweep and adapted to the measured time so that
# a chunk takes a fraction of a second.
chunkTarget <- 0.2
firstChunk <- function(data) {
  fixed <- getOption("mirelta.chunkSweeps")
  if (!is.null(fixed)) return(checkCount(fixed, "mirelta.chunkSweeps", 1L))
  work <- nrow(data$x) * (ncol(data$x) + 3 * ncol(data$y) + 8)
  max(1L, as.integer(min(1e6, 2e6 / work)))
}
nextChunk <- function(size, seconds) {
  if (!is.null(getOption("mirelta.chunkSweeps"))) return(size)
  if (seconds <= 0) return(min(size * 2L, 1000000L))
  as.integer(max(1, min(size * 4, size * chunkTarget / seconds, 1e6)))
}

# Runs one chain up to sweep `target`, chunk by chunk. With a seed the chain
# uses its own stream and the session's generator is restored afterwards;
# without one it runs on (and advances) the session's stream. An interrupt
# keeps the chunks done so far.
runChain <- function(chain, data, prior, burnIn, model, target,
                     tick = function(sweeps) NULL) {
  if (!is.null(chain$seed)) {
    saved <- saveSessionSeed()
    on.exit(restoreSessionSeed(saved))
    assign(".Random.seed", chain$seed, envir = globalenv())
  }
  # The chain lives in native memory while it runs; each chunk advances its
  # state and keeps the generator state with it, so an interrupt at any
  # point leaves the two together.
  engine <- modelEngine(model)
  held <- engine$open(chain, data, prior)
  size <- firstChunk(data)
  hook <- getOption("mirelta.afterChunk")
  sweep <- chain$sweep
  tryCatch({
      while (sweep < target) {
        k <- as.integer(min(size, target - sweep))
        began <- proc.time()[["elapsed"]]
        sweep <- engine$chunk(held, data, prior, k, burnIn)
        size <- nextChunk(size, proc.time()[["elapsed"]] - began)
        tick(k)
        if (is.function(hook)) hook(sweep)
      }
    }, interrupt = function(e) NULL)
  state <- engine$state(held)
  if (is.null(state$seed)) state["seed"] <- list(chain$seed)
  state
}

# A chain run as a job on a worker: loads nothing but this package.
chainJob <- function(job)
  runChain(job$chain, job$data, job$prior, job$burnIn, job$model, job$target)

runChains <- function(fit, target, cores, cluster, progress) {
  chains <- fit$chains
  K <- length(chains)
  todo <- sum(vapply(chains, function(ch) max(0, target - ch$sweep), 0))
  parallelRun <- K > 1L && (!is.null(cluster) || cores > 1L)
  if (!parallelRun) {
    bar <- if (progress && todo > 0)
      utils::txtProgressBar(min = 0, max = todo, style = 3) else NULL
    done <- 0
    tick <- function(k) {
      done <<- done + k
      if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    }
    for (k in seq_len(K)) {
      chains[[k]] <- runChain(chains[[k]], fit$data, fit$prior, fit$burnIn,
                              fit$model, target, tick)
      # Short of its target only when it was interrupted.
      if (chains[[k]]$sweep < target) break
    }
    if (!is.null(bar)) close(bar)
  } else {
    jobs <- lapply(chains, function(ch)
      list(chain = ch, data = fit$data, prior = fit$prior, burnIn = fit$burnIn,
           model = fit$model, target = target))
    if (progress) message(sprintf("running %d chains in parallel ...", K))
    chains <- if (!is.null(cluster)) parallel::parLapply(cluster, jobs, chainJob)
              else parallel::mclapply(jobs, chainJob, mc.cores = cores,
                                      mc.preschedule = FALSE)
    failed <- vapply(chains, inherits, logical(1), "try-error")
    if (any(failed))
      stop("a chain failed in a worker: ", as.character(chains[[which(failed)[1]]]),
           call. = FALSE)
  }
  fit$chains <- chains
  fit$nIter <- target
  finishFit(fit)
}

# Shares from the counts: per chain count / retained sweeps, and their mean
# over the chains that retained any sweep.
countShares <- function(fit) {
  retained <- fit$sweeps - fit$burnIn
  chainProb <- vapply(seq_along(fit$chains), function(k) {
    if (retained[k] > 0) fit$chains[[k]]$count / retained[k]
    else rep(NaN, length(fit$genes))
  }, numeric(length(fit$genes)))
  chainProb <- matrix(chainProb, nrow = length(fit$genes),
                      dimnames = list(fit$genes, paste0("chain", seq_along(fit$chains))))
  ok <- retained > 0
  prob <- if (any(ok)) rowMeans(chainProb[, ok, drop = FALSE])
          else rep(NaN, length(fit$genes))
  names(prob) <- fit$genes
  list(prob = prob, chainProb = chainProb, estimates = NULL)
}

chainShares <- function(fit)
  if (fit$model == "moderated") moderatedShares(fit) else countShares(fit)

finishFit <- function(fit) {
  fit$sweeps <- vapply(fit$chains, function(ch) ch$sweep, 0L)
  shares <- chainShares(fit)
  fit$prob <- shares$prob
  fit$chainProb <- shares$chainProb
  fit$estimates <- shares$estimates
  fit$completed <- all(fit$sweeps >= fit$nIter)
  if (!fit$completed)
    warning(sprintf("the run was interrupted after %s of %d sweeps; the fit holds the sweeps done so far: continue it with update(fit)",
                    paste(fit$sweeps, collapse = "/"), fit$nIter), call. = FALSE)
  fit
}

# Whether the fit's chains draw from R's generator (fits made before the
# native streams did).
usesSessionStream <- function(fit)
  is.null(fit$settings$rng) || identical(fit$settings$rng, "R")

update.mirelta <- function(object, nIter = NULL, progress = interactive(),
                           cores = object$settings$cores, cluster = NULL, ...) {
  fit <- object
  behind <- max(fit$nIter - fit$sweeps)
  if (is.null(nIter)) {
    if (behind <= 0)
      stopArg("the fit is complete; give 'nIter', the number of sweeps to add")
    target <- fit$nIter
  } else {
    nIter <- checkCount(nIter, "nIter", 1L)
    if (max(fit$sweeps) > .Machine$integer.max - nIter)
      stopArg("'nIter' would take the chains past %d sweeps", .Machine$integer.max)
    target <- max(fit$sweeps) + nIter
  }
  cores <- checkCount(cores, "cores", 1L)
  if (!is.null(cluster)) checkCluster(cluster)
  checkProgress(progress)
  # Every chain continues on its own saved stream; the session's generator
  # is left as it was.
  fit$chains <- lapply(fit$chains, function(ch) {
    if (is.null(ch$seed) && usesSessionStream(fit))
      ch["seed"] <- list(saveSessionSeed())
    ch
  })
  fit$call <- match.call()
  runChains(fit, target, cores, cluster, progress)
}
