# The user's entry: checks everything and builds the fit; the run itself
# (R/run.R) goes chunk by chunk through each model's engine.

checkRng <- function(rng, model) {
  if (is.null(rng)) return(if (model == "moderated") "native" else "R")
  if (!is.character(rng) || length(rng) != 1L || !(rng %in% names(generators)))
    stopArg("'rng' must be NULL, \"native\" or \"R\"")
  if (rng == "native" && model != "moderated")
    stopArg("the %s model draws from R's generator only: use rng = \"R\" (or NULL)",
            dQuote(model, FALSE))
  rng
}

mirelta <- function(x, y = NULL, group = NULL, weights = NULL, assay = NULL,
                    nIter = 5000,
                    burnIn = nIter %/% 2, prior = mireltaPrior(), start = NULL,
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
