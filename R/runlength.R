# The default model's run length. Without a fixed nIter a chain runs until
# every probability's Monte Carlo error is below a stated precision: past
# its burn-in it runs at least minRetained sweeps, and from then on its
# error is read at fixed numbers of retained sweeps (each a quarter more
# than the one before), until it is below the precision or the chain
# reaches maxSweeps sweeps. The error of a probability is the one summary()
# reports: the spread of the gene's per-sweep slab probability over the
# effective number of sweeps of the chain's record of the slab share. The
# points where it is read depend on the sweeps alone, never on the chunks,
# the threads or the clock, so a seed repeats the run exactly.
defaultPrecision <- 0.002
defaultRunBurnIn <- 500L
minRetained <- 500L
maxSweeps <- 20000L
checkGrowth <- 1.25

# The rule of a run: its precision for the probabilities over all chains,
# and each chain's own, since chains run apart (in other processes, say):
# with C chains the error of their mean is at most the precision when each
# chain's is at most precision * sqrt(C).
runLengthRule <- function(precision, chains)
  list(precision = precision, perChain = precision * sqrt(chains),
       minRetained = minRetained, maxSweeps = maxSweeps)

# The sweep after which a chain with burn-in `burnIn` next reads its error,
# the first such point past `sweep`: burnIn + r for r in minRetained,
# then a quarter more each time (whole sweeps), up to maxSweeps.
nextCheckpoint <- function(rule, burnIn, sweep) {
  r <- rule$minRetained
  while (burnIn + r <= sweep) r <- max(r + 1L, as.integer(round(r * checkGrowth)))
  min(burnIn + r, rule$maxSweeps)
}

# A chain's largest Monte Carlo error of a probability from what the
# engine's progress() reads of it (NA while its record is too short).
chainPrecision <- function(progress, burnIn) {
  n <- progress$sweep - burnIn
  if (n <= 0) return(NA_real_)
  ess <- effectiveSweeps(progress, n)
  sqrt(progress$spread / ess)
}

checkPrecision <- function(precision) {
  if (!is.numeric(precision) || length(precision) != 1L || !is.finite(precision) ||
      precision <= 0 || precision >= 0.5)
    stopArg("'precision' must be one number above 0 and below 0.5: the largest Monte Carlo standard error of a probability at which the run stops (e.g. 0.002)")
  precision
}

# nIter, burnIn and the rule of a new run from the arguments: a fixed nIter
# runs that many sweeps (burn-in half of them unless given); without one a
# model whose engine reads its precision stops there (rule above) and the
# others run 5000 sweeps.
runLength <- function(nIter, burnIn, precision, engine, model, chains) {
  if (!is.null(nIter)) {
    if (!is.null(precision))
      stopArg("give either 'nIter' (a run of that many sweeps) or 'precision' (a run that stops once every probability is that precise), not both")
    nIter <- checkCount(nIter, "nIter", 1L)
    rule <- NULL
  } else if (is.function(engine$precision)) {
    rule <- runLengthRule(checkPrecision(if (is.null(precision)) defaultPrecision
                                         else precision), chains)
    nIter <- rule$maxSweeps
  } else {
    if (!is.null(precision))
      stopArg("'precision' sets the run length of the moderated model; the \"%s\" model runs a fixed number of sweeps: give 'nIter'",
              model)
    nIter <- 5000L
    rule <- NULL
  }
  if (is.null(burnIn)) burnIn <- if (is.null(rule)) nIter %/% 2L else defaultRunBurnIn
  if (is.null(rule) && (!isWhole(burnIn) || burnIn < 0 || burnIn >= nIter))
    stopArg("'burnIn' must be a whole number of sweeps from 0 to nIter - 1 (%d)",
            nIter - 1L)
  last <- nIter - minRetained
  if (!is.null(rule) && (!isWhole(burnIn) || burnIn < 0 || burnIn > last))
    stopArg("'burnIn' must be a whole number of sweeps from 0 to %d (the most sweeps a run takes, %d, less the %d it retains at least)",
            last, nIter, minRetained)
  list(nIter = nIter, burnIn = as.integer(burnIn), rule = rule)
}

# Each chain of a fit is done at nIter or, in a run that stops at its
# precision, once it has stopped there.
chainsDone <- function(fit)
  vapply(fit$chains, function(ch) ch$sweep >= fit$nIter || isTRUE(ch$stopped), logical(1))
