# The session's generator and the chains' streams of it: the normal kind
# that exact continuation needs, one L'Ecuyer-CMRG stream per chain, and
# the session's seed saved and put back around a run.

# Box-Muller keeps a spare normal draw outside .Random.seed, so a chain
# continued from its saved state, or run in another process, would not
# draw what it draws in one go.
checkNormalKind <- function() {
  kind <- RNGkind()[2L]
  if (identical(kind, "Box-Muller"))
    stopArg(paste(
      "the session's normal generator is \"Box-Muller\", which keeps a spare",
      "draw outside .Random.seed: chains could not be continued or run in",
      "parallel exactly. Choose another kind first, e.g.",
      "RNGkind(normal.kind = \"Inversion\") (R's default)"))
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
