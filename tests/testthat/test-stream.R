# The native counter-based streams: their draws against R's distribution
# functions, and the blocks of a parallel fill against the thread count.

streamDraws <- function(kind, n, params = numeric(0), key)
  .Call(Mirelta:::mirelta_stream_draws, kind, n, params, key)

# Each case: a kind, its parameters, R's distribution function with those
# parameters, and the exact mean and variance. Every case has its own key.
betaMoments <- function(a, b)
  c(a / (a + b), a * b / ((a + b)^2 * (a + b + 1)))
streamCases <- list(
  list(kind = "uniform", params = numeric(0), cdf = function(q) punif(q),
       moments = c(1 / 2, 1 / 12)),
  list(kind = "normal", params = numeric(0), cdf = function(q) pnorm(q),
       moments = c(0, 1)),
  list(kind = "gamma", params = 0.3, cdf = function(q) pgamma(q, 0.3),
       moments = c(0.3, 0.3)),
  list(kind = "gamma", params = 1, cdf = function(q) pgamma(q, 1),
       moments = c(1, 1)),
  list(kind = "gamma", params = 2.5, cdf = function(q) pgamma(q, 2.5),
       moments = c(2.5, 2.5)),
  list(kind = "gamma", params = 50, cdf = function(q) pgamma(q, 50),
       moments = c(50, 50)),
  list(kind = "beta", params = c(0.5, 0.5), cdf = function(q) pbeta(q, 0.5, 0.5),
       moments = betaMoments(0.5, 0.5)),
  list(kind = "beta", params = c(2, 5), cdf = function(q) pbeta(q, 2, 5),
       moments = betaMoments(2, 5)),
  list(kind = "beta", params = c(50, 3), cdf = function(q) pbeta(q, 50, 3),
       moments = betaMoments(50, 3)))

test_that("each kind of draw has the distribution of R's functions", {
  # A million draws a case. The thresholds are far in the tails for a
  # correct generator (fixed keys, so the test repeats exactly); the next
  # test shows that plainly wrong draws fail them at this size.
  n <- 1e6
  for (i in seq_along(streamCases)) {
    cs <- streamCases[[i]]
    what <- paste(cs$kind, paste(cs$params, collapse = ", "))
    x <- streamDraws(cs$kind, n, cs$params, c(20240611, 3, i, 17))
    expect_identical(length(x), as.integer(n))
    expect_false(anyNA(x), label = what)
    m <- mean(x)
    dev2 <- (x - m)^2
    v <- sum(dev2) / (n - 1)
    zMean <- (m - cs$moments[1]) / sqrt(v / n)
    zVar <- (v - cs$moments[2]) / (sd(dev2) / sqrt(n))
    expect_lt(abs(zMean), 5, label = sprintf("z of the mean of %s", what))
    expect_lt(abs(zVar), 5, label = sprintf("z of the variance of %s", what))
    p <- suppressWarnings(ks.test(x, cs$cdf)$p.value)
    expect_gt(p, 1e-4, label = sprintf("KS p-value of %s", what))
  }
})

test_that("the distribution checks reject a gamma off by one in its shape and a skewed uniform", {
  # The same statistics on draws that are plainly wrong must fail, so the
  # thresholds above are not too loose to see such faults.
  n <- 1e6
  g <- streamDraws("gamma", n, 1.3, c(20240611, 3, 3, 17))
  expect_lt(suppressWarnings(ks.test(g, function(q) pgamma(q, 0.3))$p.value), 1e-4)
  u <- streamDraws("uniform", n, numeric(0), c(20240611, 3, 1, 17))^1.01
  expect_lt(suppressWarnings(ks.test(u, punif)$p.value), 1e-4)
  expect_gt(abs((mean(u) - 0.5) / sqrt(var(u) / n)), 5)
})

test_that("normals beyond the ziggurat's base layer follow the normal tail", {
  # |z| > r comes only from the tail method, a path too rare for the test
  # above to see: about 1000 of 4 million draws.
  r <- 3.6541528853610092
  z <- streamDraws("normal", 4e6, numeric(0), c(20240611, 4, 0, 0))
  tail <- abs(z[abs(z) > r])
  expected <- 4e6 * 2 * pnorm(-r)
  expect_lt(abs(length(tail) - expected), 5 * sqrt(expected))
  p <- ks.test(tail, function(q) 1 - pnorm(-q) / pnorm(-r))$p.value
  expect_gt(p, 1e-4)
  expect_equal(mean(z[abs(z) > r] > 0), 0.5, tolerance = 0.1)
})

test_that("uniforms lie strictly inside (0, 1) on the grid of 2^-53", {
  u <- streamDraws("uniform", 1e6, numeric(0), c(7, 0, 0, 0))
  expect_gt(min(u), 0)
  expect_lt(max(u), 1)
  k <- u * 2^53
  expect_identical(k, round(k))
  # All 53 bits vary: about half of the grid points are odd.
  expect_gt(mean(k %% 2 == 1), 0.49)
})

test_that("a parallel fill is identical for 1, 2 and 7 threads and is made of the streams' blocks", {
  key <- c(99, 2, 0, 41)
  n <- 256 * 300 + 77  # a partial block at the end
  fill <- function(threads)
    .Call(Mirelta:::mirelta_stream_fill_parallel, n, threads, key)
  one <- fill(1L)
  expect_identical(attr(one, "threads"), 1L)
  # The most threads this process may have (its processors, OMP_THREAD_LIMIT).
  most <- attr(fill(1000L), "threads")
  expect_gte(most, 1L)
  for (threads in c(2L, 7L)) {
    x <- fill(threads)
    expect_identical(attr(x, "threads"), min(threads, most))
    expect_identical(c(x), c(one))
  }
  # OMP_THREAD_LIMIT bounds them where it is a whole number from 1; any
  # other value bounds nothing.
  old <- Sys.getenv("OMP_THREAD_LIMIT", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("OMP_THREAD_LIMIT")
          else Sys.setenv(OMP_THREAD_LIMIT = old))
  Sys.unsetenv("OMP_THREAD_LIMIT")
  free <- attr(fill(1000L), "threads")
  for (case in list(list("1", 1L), list(" 3 ", 3L), list("0", free), list("3x", free),
                    list("", free))) {
    Sys.setenv(OMP_THREAD_LIMIT = case[[1]])
    x <- fill(7L)
    expect_identical(attr(x, "threads"), min(7L, case[[2]], free),
                     info = sprintf("OMP_THREAD_LIMIT \"%s\"", case[[1]]))
    expect_identical(c(x), c(one))
  }
  # Block b is the start of the stream (seed, chain, b, position).
  for (b in c(0, 1, 150, 300)) {
    idx <- seq(256 * b + 1, min(256 * (b + 1), n))
    expect_identical(c(one)[idx],
                     streamDraws("uniform", length(idx), numeric(0),
                                 c(key[1], key[2], b, key[4])))
  }
})

test_that("the stream entries refuse bad arguments and say which", {
  k <- c(1, 0, 0, 0)
  refused <- list(
    list(quote(streamDraws("poisson", 5, numeric(0), k)), "'kind' must be one of"),
    list(quote(streamDraws(NA_character_, 5, numeric(0), k)), "'kind' must be one of"),
    list(quote(streamDraws("gamma", 5, numeric(0), k)), "'params' must be a double vector of length 1"),
    list(quote(streamDraws("beta", 5, 2, k)), "'params' must be a double vector of length 2"),
    list(quote(streamDraws("gamma", 5, 0, k)), "finite and > 0"),
    list(quote(streamDraws("beta", 5, c(1, NaN), k)), "finite and > 0"),
    list(quote(streamDraws("normal", -1, numeric(0), k)), "'n' must be one whole number"),
    list(quote(streamDraws("normal", 2.5, numeric(0), k)), "'n' must be one whole number"),
    list(quote(streamDraws("normal", 5, numeric(0), c(1, 0, 0))), "'key' must be a double vector"),
    list(quote(streamDraws("normal", 5, numeric(0), c(1, 2^32, 0, 0))), "chain and block below 2\\^32"),
    list(quote(streamDraws("normal", 5, numeric(0), c(-1, 0, 0, 0))), "whole numbers >= 0"),
    list(quote(.Call(Mirelta:::mirelta_stream_fill_parallel, 10, 2, k)), "'threads' must be one integer"))
  for (r in refused) expect_error(eval(r[[1]]), r[[2]], label = deparse(r[[1]]))
  expect_identical(streamDraws("uniform", 0L, numeric(0), k), numeric(0))
})
