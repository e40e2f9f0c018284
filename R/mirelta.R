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

# What the model's set-up takes of the data: the measurements of two groups,
# or those of a design with its statistics for one comparison; the gene
# weights, and the genes' names (for its messages; the fit keeps the names
# once, as fit$genes). Two groups' data also bring the row summaries their
# checks read (rows), for the set-up only.
measuredFields <- c("x", "y", "w", "wx", "wy", "genes", "m", "wm", "design", "contrasts",
                    "stats", "designLabel", "comparison")

mirelta <- function(x, y = NULL, group = NULL, weights = NULL, assay = NULL,
                    design = NULL, coef = NULL, contrast = NULL, nIter = NULL,
                    burnIn = NULL, precision = NULL, prior = mireltaPrior(), start = NULL,
                    model = "moderated", chains = 1, cores = NULL,
                    cluster = NULL, BPPARAM = NULL, progress = interactive(),
                    threads = NULL, rng = NULL) {
  call <- match.call()
  # Interrupts are held back from here on and taken only where the run can
  # keep what it has done (see runChains).
  suspendInterrupts({
    data <- mireltaData(x, y, group, assay, call, design, coef, contrast)
    call <- recordedCall(call, c("x", "y", "weights", "start"))
    model <- checkModel(model)
    engine <- modelEngine(model)
    rows <- refuseForModel(data, model, prior)
    data$w <- checkWeights(weights, length(data$genes), data$genes,
                           if (is.null(data$m)) ncol(data$x) + ncol(data$y) else ncol(data$m))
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
    warnUnreadPrior(prior, model, engine$priorFields)
    # One fit per comparison, each with its own prior of the effect and
    # shares; a run interrupted in one leaves the later ones set up, to be
    # run by update().
    fits <- list()
    stopped <- FALSE
    comparisons <- dataComparisons(data)
    for (one in comparisons) {
      # With several comparisons, each one's warnings name it.
      label <- if (length(comparisons) > 1L) one$comparison
      given <- one[intersect(measuredFields, names(one))]
      given$rows <- rows
      made <- inComparison(engine$setup(given, prior, start, settings), label)
      # What only the set-up reads goes before the chains run.
      rm(given)
      made$data$rows <- NULL
      rows <- NULL
      fit <- structure(
        list(prob = NULL, chainProb = NULL, chains = engine$start(made, settings),
             genes = data$genes, groups = data$groups,
             data = made$data[setdiff(names(made$data), "genes")],
             genelist = data$genelist, nIter = nIter, burnIn = burnIn,
             runLength = run$rule, prior = made$prior, start = made$start, model = model,
             settings = settings, scale = made$scale, call = call, updates = list(),
             completed = FALSE),
        class = "mirelta")
      if (!is.null(data$coefName)) fit$coefName <- data$coefName
      if (progress && !stopped && !is.null(label)) message(comparisonHeading(label))
      fit <- if (stopped) suppressWarnings(finishFit(fit))
             else inComparison(runChains(fit, nIter, backend, progress), label)
      stopped <- stopped || !fit$completed
      fits[[length(fits) + 1L]] <- fit
    }
    if (length(fits) == 1L) return(fits[[1L]])
    names(fits) <- colnames(data$contrasts)
    comparisonSet(fits, call)
  })
}

# A call as the fit records it: the arguments `data` name, where the call
# holds their values rather than the expressions that gave them (as
# do.call() writes them), stand as a name that says what they were, so
# that the fit holds no second reference to the measurements (or, in
# update(), to the whole previous fit) and its size does not grow with
# every call recorded.
recordedCall <- function(call, data) {
  for (name in intersect(data, names(call))) {
    v <- call[[name]]
    if (!is.language(v) && !is.null(v)) call[[name]] <- as.name(describeValue(v))
  }
  call
}

describeValue <- function(v) {
  d <- dim(v)
  sprintf("<%s%s>", class(v)[1],
          if (length(d) == 2L) sprintf(" %d x %d", d[1], d[2])
          else if (is.atomic(v)) sprintf(" of length %d", length(v)) else "")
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
