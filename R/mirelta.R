# The user's entry: checks the arguments, reads the data, has the model's
# engine (engines.R) set the model up and start its chains, and runs them
# (run.R).

# The generators a chain can draw from.
generatorNames <- c(native = "the native streams", R = "R's generator")

# The generator of the chains: the model's default, or one it can draw
# from.
checkRng <- function(rng, model, engine) {
  if (is.null(rng)) return(engine$generators[[1L]])
  if (!is.character(rng) || length(rng) != 1L || !(rng %in% names(generatorNames)))
    stopArg("'rng' must be NULL, \"native\" or \"R\"")
  if (!(rng %in% engine$generators))
    stopArg("the %s model draws from %s only: use rng = %s (or NULL)",
            dQuote(model, FALSE), generatorNames[[engine$generators[[1L]]]],
            dQuote(engine$generators[[1L]], FALSE))
  rng
}

mirelta <- function(x, y = NULL, group = NULL, weights = NULL, assay = NULL,
                    nIter = NULL, burnIn = NULL, precision = NULL,
                    prior = mireltaPrior(), start = NULL,
                    model = "moderated", chains = 1, cores = NULL,
                    cluster = NULL, BPPARAM = NULL, progress = interactive(),
                    threads = NULL, rng = NULL) {
  call <- match.call()
  # Interrupts are held back from here on and taken only where the run can
  # keep what it has done (see runChains).
  suspendInterrupts({
    data <- mireltaData(x, y, group, assay, call)
    model <- checkModel(model)
    engine <- modelEngine(model)
    refuseForModel(data, model, prior)
    data$w <- checkWeights(weights, nrow(data$x), data$genes)
    rng <- checkRng(rng, model, engine)
    chains <- checkCount(chains, "chains", 1L)
    run <- runLength(nIter, burnIn, precision, engine, model, chains)
    nIter <- run$nIter
    burnIn <- run$burnIn
    cores <- checkCores(cores)
    threads <- requestedThreads(threads)
    checkProgress(progress)
    if (rng == "R") checkNormalKind()
    backend <- runBackend(chains, cores, cluster, BPPARAM)
    settings <- list(chains = chains, cores = cores, threads = threads, rng = rng,
                     backend = backend$label)
    prior <- asPrior(prior)
    # The engine sees the measurements and the genes' names (for its
    # messages); the fit keeps the names once, as fit$genes.
    measured <- data[intersect(c("x", "y", "w", "wx", "wy", "genes"), names(data))]
    made <- engine$setup(measured, prior, start, settings)
    chainStates <- engine$start(made, settings)
    fit <- structure(
      list(prob = NULL, chainProb = NULL, chains = chainStates,
           genes = data$genes, groups = data$groups,
           data = made$data[setdiff(names(made$data), "genes")],
           genelist = data$genelist, nIter = nIter, burnIn = burnIn,
           runLength = run$rule,
           prior = made$prior, start = made$start, model = model,
           settings = settings, scale = made$scale, call = call, updates = list(),
           completed = FALSE),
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
