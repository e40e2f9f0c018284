# Cost of one draw from the native counter-based streams against R's own
# generator, measured in one run: ns per draw of each kind, the native
# stream through its .Call entry and R's through runif, rnorm, rgamma and
# rbeta (unif_rand, norm_rand and R's gamma and beta algorithms). Both sides
# fill a fresh double vector of a million, ten times a run, so the cost of
# the vector is in both; the cost of the vector alone (numeric()) is printed
# too, and the uniforms again in small vectors, whose memory R reuses. Also
# the parallel fill of uniforms in blocks of 256 on 1, 2, 4 and
# all threads. The machine's other work shows in the thread scaling first.
#
# Run from the top of the checkout: make bench-stream.

suppressPackageStartupMessages(library(Mirelta))

source(file.path("bench", "timing.R"))

n <- 1e6
repeats <- 10
key <- c(20240611, 0, 0, 0)
native <- function(kind, params = numeric(0))
  function() for (i in seq_len(repeats))
    .Call(Mirelta:::mirelta_stream_draws, kind, n, params, key)
inR <- function(f) function() for (i in seq_len(repeats)) f()

RNGkind("Mersenne-Twister", "Inversion", "Rejection")
set.seed(1)
cases <- list(
  list(draw = "uniform", native = native("uniform"), r = inR(function() runif(n))),
  list(draw = "normal", native = native("normal"), r = inR(function() rnorm(n))),
  list(draw = "gamma(0.3)", native = native("gamma", 0.3), r = inR(function() rgamma(n, 0.3))),
  list(draw = "gamma(2.5)", native = native("gamma", 2.5), r = inR(function() rgamma(n, 2.5))),
  list(draw = "gamma(50)", native = native("gamma", 50), r = inR(function() rgamma(n, 50))),
  list(draw = "beta(0.5, 0.5)", native = native("beta", c(0.5, 0.5)),
       r = inR(function() rbeta(n, 0.5, 0.5))),
  list(draw = "beta(2, 5)", native = native("beta", c(2, 5)), r = inR(function() rbeta(n, 2, 5))))

rows <- lapply(cases, function(cs) {
  tNative <- bestTime(cs$native) / (repeats * n) * 1e9
  tR <- bestTime(cs$r) / (repeats * n) * 1e9
  data.frame(draw = cs$draw, native.ns = tNative, R.ns = tR, R.over.native = tR / tNative)
})
table <- do.call(rbind, rows)
vectorNs <- bestTime(inR(function() numeric(n))) / (repeats * n) * 1e9
cat(sprintf(paste0("ns per draw, %d vectors of %g draws a run, best of at least 3 runs\n",
                   "(R: %s; a fresh vector alone costs %.1f ns per element)\n"),
            repeats, n, paste(RNGkind()[1:2], collapse = ", "), vectorNs))
print(format(table, digits = 3), row.names = FALSE)

# The same in vectors of 8192 (64 kB), which R's allocator hands out again
# from its own pages: the draws' cost without the fresh memory's.
small <- 8192
calls <- 1000
smallNs <- function(f) bestTime(function() for (i in seq_len(calls)) f()) / (calls * small) * 1e9
smallVector <- smallNs(function() numeric(small))
cat(sprintf("\nuniforms in vectors of %d, net of the vector (%.2f ns per element)\n",
            small, smallVector))
print(format(data.frame(
  draw = "uniform",
  native.ns = smallNs(function() .Call(Mirelta:::mirelta_stream_draws, "uniform", small,
                                       numeric(0), key)) - smallVector,
  R.ns = smallNs(function() runif(small)) - smallVector), digits = 3), row.names = FALSE)

cores <- Mirelta:::availableCores()
threads <- unique(c(1L, 2L, 4L, as.integer(cores)))
fill <- function(t) function()
  .Call(Mirelta:::mirelta_stream_fill_parallel, 10 * n, t, key)
t1 <- bestTime(fill(1L))
scaling <- data.frame(
  threads = threads,
  ns.per.uniform = sapply(threads, function(t) bestTime(fill(t)) / (10 * n) * 1e9))
scaling$speedup <- (t1 / (10 * n) * 1e9) / scaling$ns.per.uniform
cat(sprintf("\nparallel fill of %g uniforms in blocks of 256 (%d cores)\n", 10 * n, cores))
print(format(scaling, digits = 3), row.names = FALSE)
