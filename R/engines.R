# The models of mirelta() and their engines. An engine is the only code that
# knows its model; mirelta() and the run (run.R) reach a model only through
# these members of its engine:
#   setup(data, prior, start, settings)  the model's set-up from the checked
#       measurements (x, y, w, wx, wy) and the genes' names, prior, start
#       values and settings: list(data, prior, start, scale), what the fit
#       keeps of each (scale: the power of two the chains run the data at,
#       0 for none)
#   start(made, settings)   the first state of each chain, from the set-up
#   open(chain, inputs)     the chain in native memory, from its state as R
#       keeps it
#   chunk(held, inputs, sweeps)  runs sweeps on it and returns the index of
#       the next sweep
#   check(held, inputs)     the names of the parts of its state that hold a
#       number that is not finite (none when all are)
#   state(held, inputs)     its state handed back as R keeps it
#   release(held)           its native memory given back (the chain is then
#       gone; R's collector would give it back later)
#   summarise(fit, threads) the probabilities per chain and over the chains,
#       and the estimates where the model has them: list(prob, chainProb,
#       estimates)
#   exceedance(fit, lfc, threads)  each gene's posterior probability that
#       its shift exceeds lfc in absolute value; NULL for a model without a
#       posterior of the shift
#   setupProblems(fit)      what is wrong with the model's set-up as the fit
#       keeps it, in words (none for a fit as mirelta() leaves it)
#   chainProblems(chain, fit)  the same for a chain's state (validate.R)
# and, for a model whose run can stop at a precision (runlength.R),
#   precision(held, inputs) the chain's largest Monte Carlo error of a
#       probability over its sweeps past the burn-in (NA while it cannot be
#       read)
# and, for a model whose chains hold memory that only chunks read,
#   finish(held)            that memory given back once the last chunk is
#       run (before the state comes back to R); check and state still work
# and three facts: generators, the generators its chains can draw from (the
# default first), keepsRecord, whether its chains keep the record of
# their global quantities that coda reads, and priorFields, the constants
# of mireltaPrior() the model reads. `inputs` is what every chain of
# a run reads (chainInputs(), run.R).
engineMakers <- list(
  moderated = function() moderatedEngine(),
  pointwise = function() gibbsEngine("pointwise"),
  marginal = function() gibbsEngine("marginal"))

modelNames <- names(engineMakers)

# The model of mirelta() when none is named.
defaultModel <- function() modelNames[[1L]]

modelEngine <- function(model) {
  make <- if (is.character(model) && length(model) == 1L && !is.na(model))
    engineMakers[[model]]
  if (is.null(make))
    stop(sprintf("the fit's model (%s) is none of mirelta()'s: %s",
                 paste(format(model), collapse = " "),
                 paste0('"', modelNames, '"', collapse = ", ")), call. = FALSE)
  make()
}
