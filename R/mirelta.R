# The user's entry: checks everything and builds the fit; the run itself
# (R/run.R) goes chunk by chunk through each model's engine.

# The effect models the native sampler knows, by the code it takes.
effectModels <- c(pointwise = 0L, marginal = 1L)

# How a chain of a given model lives in native memory: open() builds it from
# the chain's state as R keeps it, chunk() runs sweeps on it and returns the
# index of the next sweep, state() hands its state back as R keeps it. Every
# model answers these three, so the run machinery never looks at the model.
modelEngine <- function(model) {
  code <- effectModels[[model]]
  list(
    open = function(chain, data, prior)
      .Call(mirelta_chain, data$x, data$y, chain),
    chunk = function(held, data, prior, sweeps, burnIn)
      .Call(mirelta_chunk, held, data$w, priorVector(prior), sweeps, burnIn,
            code),
    state = function(held) .Call(mirelta_chain_state, held))
}

mirelta <- function(x, y = NULL, group = NULL, weights = NULL, nIter = 5000,
                    burnIn = nIter %/% 2, prior = mireltaPrior(), start = NULL,
                    model = "marginal", chains = 1, cores = 1,
                    cluster = NULL, BPPARAM = NULL, progress = interactive()) {
  call <- match.call()
  # Interrupts are held back from here on and taken only where the run can
  # keep what it has done (see runChains).
  suspendInterrupts({
    data <- mireltaData(x, y, group)
    nGen <- nrow(data$x)
    data$w <- checkWeights(weights, nGen)
    nIter <- checkCount(nIter, "nIter", 1L)
    if (!isWhole(burnIn) || burnIn < 0 || burnIn >= nIter)
      stopArg("'burnIn' must be a whole number of sweeps from 0 to nIter - 1 (%d)",
              nIter - 1L)
    burnIn <- as.integer(burnIn)
    # The prior and the default start are set from the data on the scale
    # the chains run on, and kept on the user's.
    scale <- runScale(data$x, data$y)
    scaled <- scaleData(data, scale)
    prior <- scalePrior(resolvePrior(scalePrior(asPrior(prior), scale), scaled), -scale)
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
    model <- checkModel(model)
    chains <- checkCount(chains, "chains", 1L)
    cores <- checkCount(cores, "cores", 1L)
    checkProgress(progress)
    checkNormalKind()
    backend <- runBackend(chains, cores, cluster, BPPARAM)

    state <- list(alfa = start$alfa, beta = start$beta, sgmAlfa = start$sgmAlfa,
                  rho = start$rho, sweep = 0L, count = integer(nGen), seed = NULL)
    seeds <- if (chains == 1L) list(NULL) else chainSeeds(chains)
    chainStates <- lapply(seeds, function(seed) {
      state["seed"] <- list(seed)
      state
    })
    fit <- structure(
      list(prob = NULL, chainProb = NULL, chains = chainStates, genes = data$genes,
           groups = data$groups, data = data[c("x", "y", "w")], nIter = nIter,
           burnIn = burnIn, prior = prior, start = start, model = model,
           settings = list(chains = chains, cores = cores, backend = backend$label),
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
      !(model %in% names(effectModels)))
    stopArg("'model' must be one of %s",
            paste0('"', names(effectModels), '"', collapse = ", "))
  model
}
