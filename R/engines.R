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

defaultModel <- function() eval(formals(mirelta)$model)
