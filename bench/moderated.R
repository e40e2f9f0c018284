# Speed of the moderated model (the default of mirelta()), sourced by
# bench.R, which gives simulate() (and bestTime(), from bench/timing.R).
#
# The sampling is timed through the model's engine, as runChain() drives
# it: a chain opened in native memory, then chunks of sweeps on it, half of
# each chunk burn-in and half retained (the mix of a default run), so that
# only the chunks are in the time and not the set-up of the likelihoods in
# R. Its floor is the cost of the draws a sweep makes on the native streams,
# measured in the same process, in turn with the sampling: one uniform per
# gene and one gamma per component, of the shapes the sweep's Dirichlet draw
# has.

# Gene-sweeps in one timed chunk, whatever the size of the data set.
chunkGeneSweeps <- 2e7

# An open chain of the default model on x and y, on its native streams,
# with the shares run in for a few hundred sweeps.
moderatedChain <- function(x, y, seed = 1) {
  set.seed(seed)
  probe <- mirelta(x, y, nIter = 2, burnIn = 0, progress = FALSE, threads = 1)
  data <- probe$data
  engine <- Mirelta:::modelEngine("moderated")
  start <- Mirelta:::moderatedStart(data$moderated, c(seed, 7, 0))
  chain <- new.env()
  chain$data <- data
  chain$prior <- probe$prior
  chain$engine <- engine
  chain$inputs <- list(model = "moderated", data = data, prior = probe$prior,
                       burnIn = 0L, scale = 0L, threads = 1L)
  chain$held <- engine$open(start, chain$inputs)
  chain$sweep <- 0L
  chain$genes <- ncol(data$moderated$lik)
  chain$components <- nrow(data$moderated$lik)
  runChunk(chain, 200L, 1L)
  chain
}

# One chunk of `sweeps` on `threads` threads, the last `retained` of them
# (a fraction) retained. The chunk goes to the native entry itself, not
# through the engine's thread tuner, which would run it on whichever count
# it has found fastest.
runChunk <- function(chain, sweeps, threads, retained = 0.5) {
  burnIn <- chain$sweep + as.integer(round(sweeps * (1 - retained)))
  chain$sweep <- .Call(Mirelta:::mirelta_moderated_chunk, chain$held,
                       as.integer(sweeps), as.integer(burnIn), as.integer(threads))
}

chunkSweeps <- function(chain) max(20L, as.integer(round(chunkGeneSweeps / chain$genes)))

# ns per gene-sweep of the chain's chunks on `threads` threads.
sweepNs <- function(chain, threads = 1L, retained = 0.5) {
  sweeps <- chunkSweeps(chain)
  1e9 * bestTime(function() runChunk(chain, sweeps, threads, retained),
                 reps = 3, seconds = 0.5) /
    (sweeps * chain$genes)
}

# ns per draw of the native stream through its .Call entry: vectors of 8192
# (64 kB, which stay in the cache), `total` draws in all.
drawNs <- function(kind, params = numeric(0), total = 4e6) {
  n <- 8192
  calls <- ceiling(total / n)
  key <- c(20240611, 0, 0, 0)
  1e9 * bestTime(function()
    for (i in seq_len(calls))
      .Call(Mirelta:::mirelta_stream_draws, kind, n, params, key),
    reps = 3, seconds = 0.3) / (calls * n)
}

# The floor of a sweep's draws per gene-sweep: a uniform for every gene and,
# per sweep, a gamma of shape conc_k + n_k for every component k, with the
# counts n_k at the chain's current shares. The entry writes its draws into
# a fresh vector, which the sweep does not make: the cost of such a vector
# per element (numeric() of the same size, timed between the draws) is
# taken off every draw. On a machine whose memory, once freed, costs page
# faults to touch again, that vector can cost more than the draw itself.
drawFloor <- function(chain) {
  state <- chain$engine$state(chain$held, chain$inputs)
  counts <- round(state$share * chain$genes)
  shapes <- chain$data$moderated$conc + counts
  gammaNs <- vapply(shapes, function(a) drawNs("gamma", a, total = 2e5), 0)
  n <- 8192
  vector <- 1e9 * bestTime(function() for (i in 1:500) numeric(n),
                           reps = 3, seconds = 0.3) / (500 * n)
  uniform <- drawNs("uniform", total = chunkGeneSweeps / 2) - vector
  gammas <- sum(gammaNs - vector)
  list(ns = uniform + gammas / chain$genes, uniform = uniform, gammas = gammas,
       vector = vector)
}

# The vectorised floor of a sweep per gene-sweep, on the chain's own table,
# one thread: what no sweep can do without, done as a sweep does it: every
# gene's uniform (its run's stream, several counters at a time) and one
# pass over its likelihoods for its total weight, compared with its
# spike's (the native entry's pass; no list, no sums, no meeting), plus the
# sweep's gammas (from drawFloor()).
tableFloorNs <- function(chain, gammas) {
  sweeps <- chunkSweeps(chain)
  1e9 * bestTime(function() .Call(Mirelta:::mirelta_moderated_floor, chain$held,
                                  as.integer(sweeps)),
                 reps = 3, seconds = 0.5) / (sweeps * chain$genes) + gammas / chain$genes
}

# Sampling cost and its floors, measured in turn in this process, `rounds`
# times: each is the best of its rounds, so that a disturbance of the machine
# that lasts through one measurement does not decide the ratio.
speedOfDefault <- function(x, y, rounds = 3L) {
  chain <- moderatedChain(x, y)
  ns <- Inf
  floor <- list(ns = Inf)
  table <- Inf
  for (r in seq_len(rounds)) {
    ns <- min(ns, sweepNs(chain))
    f <- drawFloor(chain)
    if (f$ns < floor$ns) floor <- f
    table <- min(table, tableFloorNs(chain, floor$gammas))
  }
  list(genes = chain$genes, samples = c(ncol(x), ncol(y)),
       components = chain$components, sweeps = chunkSweeps(chain), ns = ns,
       burnIn = sweepNs(chain, retained = 0), retained = sweepNs(chain, retained = 1),
       floor = floor, ratio = ns / floor$ns, table = table, tableRatio = ns / table)
}

# ns per gene-sweep on each thread count, on the same chain.
threadCurve <- function(x, y, threads) {
  chain <- moderatedChain(x, y)
  ns <- vapply(threads, function(t) sweepNs(chain, t), 0)
  data.frame(threads = threads, ns = ns, speedup = ns[1] / ns)
}

# ns per gene-sweep on simulated sets of each size: the chains opened first,
# then timed in turn, `rounds` times, each the best of its rounds.
growth <- function(sizes, rounds = 3L) {
  chains <- lapply(sizes, function(s) {
    d <- simulate(s[["genes"]], s[["n"]], s[["n"]], seed = 10)
    moderatedChain(d$x, d$y)
  })
  ns <- rep(Inf, length(sizes))
  for (r in seq_len(rounds))
    for (i in seq_along(chains)) ns[i] <- min(ns[i], sweepNs(chains[[i]]))
  lapply(seq_along(sizes), function(i)
    list(genes = sizes[[i]][["genes"]], n = sizes[[i]][["n"]],
         components = chains[[i]]$components, ns = ns[i]))
}
