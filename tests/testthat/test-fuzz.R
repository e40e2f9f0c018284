# Randomized calls of the two native entries, .C("Gibbs") and the chunk
# routine behind mirelta(), with arguments drawn from a space that holds
# every awkward case: sizes from 0 to a few, values 0, -0, subnormal, huge,
# infinite and not a number in data, weights, start values and priors, and
# burn-ins all around the number of sweeps, negative, not a number or huge.
# Every call must either be refused with an error that names what was wrong
# (and leave the generator untouched), or return shares in [0, 1] or NaN;
# and the session must go on. The arguments come from a fixed seed; the
# session's generator is put back as it was, so no other test sees a
# difference.

fuzzReals <- c(0, -0, 1, -1, 0.5, 2, 3, 0.25, 10, -2.5,
               5e-324, .Machine$double.xmin, 1e-300, 1e300, -1e300,
               .Machine$double.xmax, -.Machine$double.xmax, Inf, -Inf, NaN, NA,
               1 - .Machine$double.eps / 2, 600, -600)
intMax <- .Machine$integer.max

# The awkward values that the model takes: for data and start values every
# number but NaN and NA; for weights and positive constants the positive
# finite ones.
fuzzNumbers <- fuzzReals[!is.na(fuzzReals)]
fuzzPositive <- fuzzReals[!is.na(fuzzReals) & is.finite(fuzzReals) & fuzzReals > 0]

# n values, about a third of them awkward (from `awkward`).
fuzzVector <- function(n, awkward = fuzzReals, ordinary = rnorm) {
  if (n <= 0) return(double(0))
  plain <- ordinary(n)
  odd <- awkward[sample.int(length(awkward), n, replace = TRUE)]
  ifelse(runif(n) < 0.35, odd, plain)
}
fuzzScalar <- function(ordinary, awkward = fuzzReals)
  if (runif(1) < 0.4) pick(awkward) else ordinary
# Effects: about half of them exactly zero, the spike.
fuzzEffects <- function(n, awkward = fuzzReals) {
  v <- fuzzVector(n, awkward)
  v[runif(n) < 0.5] <- 0
  v
}

pick <- function(x) x[[sample.int(length(x), 1)]]
# Mostly one of the good values, sometimes one of the bad.
pickGoodOrBad <- function(good, bad, pBad) if (runif(1) < pBad) pick(bad) else pick(good)

# Runs code from the given seed and puts the session's generator back.
withFuzzSeed <- function(seed, code) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", saved, envir = env)
          else if (exists(".Random.seed", envir = env, inherits = FALSE))
            rm(".Random.seed", envir = env))
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  code
}

sessionSeed <- function() get(".Random.seed", envir = globalenv())

# What a call returned, or the message of its error.
outcome <- function(expr)
  tryCatch(list(value = expr, error = NULL),
           error = function(e) list(value = NULL, error = conditionMessage(e)))

# A message names one of the arguments, quoted as the library quotes them.
namesOneOf <- function(message, names)
  any(vapply(names, function(n) grepl(paste0("'", n, "'"), message, fixed = TRUE), TRUE))

describe <- function(x) paste(deparse(x, width.cutoff = 500L,
                                      control = c("niceNames", "keepNA", "keepInteger", "digits17")),
                              collapse = " ")

# Collected problems end in one expectation that shows the first few.
expectNoProblems <- function(problems, calls) {
  expect(length(problems) == 0,
         sprintf("%d of %d calls went wrong; the first:\n%s", length(problems), calls,
                 paste(head(problems, 4), collapse = "\n")))
}

callGibbs <- function(a) {
  .C("Gibbs",
     nGen = a$nGen, nX = a$nX, nY = a$nY, nIter = a$nIter,
     w = a$w, X = a$X, Y = a$Y, alfa = a$alfa, beta = a$beta,
     sgmAlfa = a$sgmAlfa, aSgm = a$aSgm, bSgm = a$bSgm, rho = a$rho,
     muPi = a$muPi, phiPi = a$phiPi, kRho = a$kRho,
     reservedA = 0, burnIn = a$burnIn, reservedB = 0,
     probAlfa = double(a$out), NAOK = TRUE, PACKAGE = "Mirelta")$probAlfa
}

# One call's arguments, and which of them (if any) Gibbs must refuse.
gibbsCase <- function() {
  negative <- c(-1L, -2L, -intMax, NA_integer_)
  count <- function(most) if (runif(1) < 0.06) pick(negative) else sample(0:most, 1)
  a <- list(nGen = count(4), nX = count(4), nY = count(4), nIter = count(6))
  if (runif(1) < 0.08) {
    # nGen times one of the other counts beyond the largest int; the other
    # two small, so that nothing else is wrong with the sizes.
    a$nGen <- pick(c(2L, 46341L, 65536L, 1073741824L, intMax))
    which <- pick(c("nX", "nY", "nIter"))
    least <- intMax %/% a$nGen + 1
    a[setdiff(c("nX", "nY", "nIter"), which)] <- list(sample(0:1, 1), sample(0:1, 1))
    a[[which]] <- as.integer(least + sample(0:min(5, intMax - least), 1))
  }
  n <- a$nIter
  inside <- c(0, -0, 5e-324, 0.5, 1, 2.5, n %/% 2, n - 1, n - 0.5)
  atOrAfter <- c(n, n + 0.5, n + 1, 2 * n, intMax - 0.5, intMax)
  never <- c(-1, -0.5, -5e-324, NaN, NA, Inf, -Inf, intMax + 1, 1e300)
  a$burnIn <- if (runif(1) < 0.6) pick(inside[inside < max(n, 1)])
              else pickGoodOrBad(atOrAfter, never, 0.3)

  counts <- unlist(a[c("nGen", "nX", "nY", "nIter")])
  bad <- names(counts)[is.na(counts) | counts < 0]
  sizes <- c(nX = a$nX, nY = a$nY, nIter = a$nIter)
  products <- as.double(a$nGen) * sizes
  over <- names(sizes)[!is.na(products) & products > intMax & !is.na(sizes) & sizes >= 0 &
                         !is.na(a$nGen) & a$nGen >= 0]
  if (length(over)) bad <- c(bad, "nGen", over)
  if (is.na(a$burnIn) || a$burnIn < 0 || a$burnIn > intMax) bad <- c(bad, "burnIn")
  a$refused <- unique(bad)

  # Storage of the right size where the counts are sizes; Gibbs reads none
  # of it when it refuses.
  g <- if (length(a$refused) || is.na(a$nGen)) 0 else a$nGen
  size <- function(k) if (is.na(k) || k < 0 || length(a$refused)) 0 else g * k
  # Values the model takes, awkward ones among them.
  unitOpen <- c(5e-324, 1e-300, 1 - .Machine$double.eps / 2, 0.5, 0.999)
  a$w <- fuzzVector(g, fuzzPositive, function(n) exp(rnorm(n)))
  a$X <- fuzzVector(size(a$nX), fuzzNumbers)
  a$Y <- fuzzVector(size(a$nY), fuzzNumbers)
  a$alfa <- fuzzEffects(g, fuzzNumbers)
  a$beta <- fuzzVector(g, fuzzNumbers)
  a$sgmAlfa <- fuzzScalar(1, fuzzPositive)
  a$aSgm <- fuzzScalar(2, c(0, fuzzPositive))
  a$bSgm <- fuzzScalar(1, fuzzPositive)
  a$rho <- fuzzScalar(0.5, unitOpen)
  a$muPi <- fuzzScalar(0.4, unitOpen)
  a$phiPi <- fuzzScalar(3, fuzzPositive)
  a$kRho <- fuzzScalar(max(g, 1) / 2, fuzzPositive)
  a$out <- g
  # Now and then one of them outside the model, which Gibbs must refuse
  # (when nothing else is wrong, it is the one named).
  if (runif(1) < 0.2) {
    notNumber <- c(NaN, NA)
    breakVector <- function(v, bad) {
      if (length(v)) v[sample.int(length(v), 1)] <- pick(bad)
      v
    }
    outside <- list(
      w = c(0, -0, -1, Inf, -Inf, notNumber), X = notNumber, Y = notNumber,
      alfa = notNumber, beta = notNumber,
      sgmAlfa = c(0, -0, -1, -Inf, notNumber), aSgm = c(-1e-300, -2, -Inf, notNumber),
      bSgm = c(0, -1, -Inf, notNumber), rho = c(0, 1, -0.5, 1.5, notNumber),
      muPi = c(0, 1, 2, -Inf, notNumber), phiPi = c(0, -3, notNumber),
      kRho = c(0, -1, notNumber))
    which <- pick(names(outside))
    before <- a[[which]]
    a[[which]] <- if (length(before) == 1 && which %in% c("sgmAlfa", "aSgm", "bSgm", "rho",
                                                       "muPi", "phiPi", "kRho"))
      pick(outside[[which]]) else breakVector(before, outside[[which]])
    # A vector of no elements holds nothing wrong.
    if (length(a[[which]]) && length(a$refused) == 0) a$refused <- which
  }
  a
}

# What is wrong with the outcome of one call; character(0) when nothing.
gibbsProblems <- function(a) {
  what <- paste0("Gibbs(", describe(a[setdiff(names(a), c("refused", "out"))]), ")")
  seedBefore <- sessionSeed()
  result <- outcome(callGibbs(a))
  message <- result$error
  shares <- result$value
  if (length(a$refused)) {
    if (is.null(message))
      return(paste0(what, ": accepted, but ", paste(a$refused, collapse = ", "),
                    " must be refused"))
    if (!namesOneOf(message, a$refused))
      return(paste0(what, ": the error \"", message, "\" names none of ",
                    paste(a$refused, collapse = ", ")))
    if (!identical(sessionSeed(), seedBefore))
      return(paste0(what, ": refused after drawing from the generator"))
    return(character(0))
  }
  if (!is.null(message)) return(paste0(what, ": refused with \"", message, "\""))
  if (length(shares) != a$nGen)
    return(paste0(what, ": ", length(shares), " shares for ", a$nGen, " genes"))
  first <- trunc(a$burnIn)
  if (first >= a$nIter) {
    if (!all(is.nan(shares)))
      return(paste0(what, ": no sweep retained, but shares ", describe(shares)))
    return(character(0))
  }
  # A share is a whole number of retained sweeps over their number.
  kept <- a$nIter - first
  if (anyNA(shares) || any(shares < 0 | shares > 1) ||
      any(abs(shares * kept - round(shares * kept)) > 1e-9))
    return(paste0(what, ": shares ", describe(shares), " over ", kept, " retained sweeps"))
  character(0)
}

test_that("Gibbs refuses what it cannot run and returns shares in [0, 1] or NaN for all else", {
  before <- if (exists(".Random.seed", envir = globalenv())) sessionSeed()
  withFuzzSeed(20240607, {
    cases <- replicate(500, gibbsCase(), simplify = FALSE)
    refused <- sum(vapply(cases, function(a) length(a$refused) > 0, TRUE))
    # The space holds both kinds, in useful numbers.
    expect_gt(refused, 50)
    expect_gt(length(cases) - refused, 250)
    counts <- c("nGen", "nX", "nY", "nIter", "burnIn")
    outsideModel <- sum(vapply(cases, function(a) length(setdiff(a$refused, counts)) > 0, TRUE))
    expect_gt(outsideModel, 40)
    problems <- unlist(lapply(cases, gibbsProblems))
    expectNoProblems(problems, length(cases))
  })
  after <- if (exists(".Random.seed", envir = globalenv())) sessionSeed()
  expect_identical(after, before)
})

# ---- The chunk routine ------------------------------------------------------

stateNames <- c("alfa", "beta", "sgmAlfa", "rho", "sweep", "count", "seed")

# One chunk call: the chain's data, state and run, and what (if anything)
# is wrong with them on purpose, with the names the error must give.
chunkCase <- function() {
  nGen <- sample(0:4, 1); nX <- sample(0:4, 1); nY <- sample(0:4, 1)
  c0 <- list(
    x = matrix(fuzzVector(nGen * nX), nGen, nX),
    y = matrix(fuzzVector(nGen * nY), nGen, nY),
    w = fuzzVector(nGen),
    prior = c(fuzzScalar(2), fuzzScalar(1), fuzzScalar(0.4), fuzzScalar(3),
              fuzzScalar(nGen / 2)),
    sweeps = pickGoodOrBad(0:4, c(-1L, NA_integer_), 0.05),
    sweep0 = pickGoodOrBad(0:3, c(-1L, intMax - 2L, intMax), 0.08),
    model = pick(c(0L, 1L)))
  s <- c0$sweep0
  end <- if (is.na(c0$sweeps)) as.double(s) else as.double(s) + c0$sweeps
  burnIns <- c(0, 1, s - 1, s, s + 1, end - 1, end, end + 1, intMax)
  burnIns <- burnIns[burnIns >= 0 & burnIns <= intMax]
  c0$burnIn <- as.integer(pickGoodOrBad(burnIns, c(-1, NA), 0.05))
  # Counts that the sweeps before this chunk can have given.
  # (never more than the sweeps run, whatever the burn-in)
  retainedBefore <- max(0, as.double(s) - max(0, c0$burnIn, na.rm = TRUE))
  c0$state <- list(alfa = fuzzEffects(nGen),
                   beta = fuzzVector(nGen), sgmAlfa = fuzzScalar(1),
                   rho = fuzzScalar(0.5), sweep = s,
                   count = as.integer(floor(runif(nGen) * (retainedBefore + 1))),
                   seed = NULL)
  c0$refused <- character(0)
  if (is.na(c0$sweeps) || c0$sweeps < 0) c0$refused <- c(c0$refused, "sweeps")
  if (is.na(c0$burnIn) || c0$burnIn < 0) c0$refused <- c(c0$refused, "burnIn")
  if (s < 0) c0$refused <- c(c0$refused, "sweep")
  c0$overflow <- !is.na(c0$sweeps) && s >= 0 && c0$sweeps >= 0 &&
    as.double(s) + c0$sweeps > intMax

  # Now and then one argument of the wrong kind or length.
  if (runif(1) < 0.15) {
    broken <- pick(list(
      list("w", function(c) { c$w <- c(c$w, 1); c }),
      list("prior", function(c) { c$prior <- c$prior[-1]; c }),
      list("prior", function(c) { c$prior <- as.integer(c(2, 1, 0, 3, 1)); c }),
      list("alfa", function(c) { c$state$alfa <- c(c$state$alfa, 0); c }),
      list("beta", function(c) { c$state$beta <- as.integer(seq_along(c$state$beta)); c }),
      list("sgmAlfa", function(c) { c$state$sgmAlfa <- c(1, 1); c }),
      list("rho", function(c) { c$state$rho <- double(0); c }),
      list("sweep", function(c) { c$state$sweep <- as.double(c$state$sweep); c }),
      list("count", function(c) { c$state$count <- as.double(c$state$count); c }),
      list("sweeps", function(c) { c$sweeps <- as.double(c$sweeps); c }),
      list("burnIn", function(c) { c$burnIn <- c(c$burnIn, 0L); c }),
      list("model", function(c) { c$model <- 1; c }),
      list("state", function(c) { c$state <- c$state[1:5]; c }),
      list("state", function(c) { names(c$state)[pick(1:7)] <- "other"; c }),
      list("chain", function(c) { c$work <- "not a chain"; c })))
    c0 <- broken[[2]](c0)
    # Its name, or that of a bad count that is looked at first.
    c0$refused <- c(broken[[1]], c0$refused)
  }
  c0
}

# A chain held from the case's state, one chunk on it, and its state back.
runChunkCase <- function(c0) {
  held <- if (is.null(c0$work)) .Call(Mirelta:::mirelta_chain, c0$x, c0$y, c0$state)
          else c0$work
  .Call(Mirelta:::mirelta_chunk, held, c0$w, c0$prior, c0$sweeps, c0$burnIn,
        c0$model)
  .Call(Mirelta:::mirelta_chain_state, held)
}

chunkProblems <- function(c0) {
  what <- paste0("chunk(", describe(c0[c("x", "y", "w", "prior", "state", "sweeps",
                                           "burnIn", "model")]), ")")
  # Copies of what the chain started from.
  count0 <- c0$state$count + 0L
  alfa0 <- c0$state$alfa + 0
  seedBefore <- sessionSeed()
  result <- outcome(runChunkCase(c0))
  message <- result$error
  res <- result$value
  if (length(c0$refused) || c0$overflow) {
    if (is.null(message))
      return(paste0(what, ": accepted, but must be refused"))
    if (!namesOneOf(message, c0$refused) &&
        !(c0$overflow && grepl("sweep index", message, fixed = TRUE)))
      return(paste0(what, ": the error \"", message, "\" names none of ",
                    paste(c(c0$refused, if (c0$overflow) "the sweep index"), collapse = ", ")))
    if (!identical(sessionSeed(), seedBefore))
      return(paste0(what, ": refused after drawing from the generator"))
    return(character(0))
  }
  if (!is.null(message)) return(paste0(what, ": refused with \"", message, "\""))
  nGen <- nrow(c0$x)
  if (!identical(names(res), stateNames) || length(res$alfa) != nGen ||
      !is.double(res$alfa) || length(res$beta) != nGen || !is.integer(res$count) ||
      length(res$count) != nGen)
    return(paste0(what, ": a state of the wrong shape: ", describe(res)))
  s <- c0$state$sweep
  if (!identical(res$sweep, s + c0$sweeps))
    return(paste0(what, ": sweep ", res$sweep, " after ", c0$sweeps, " from ", s))
  if (!identical(res$seed, sessionSeed()))
    return(paste0(what, ": the state's seed is not the session's"))
  # Sweeps from burnIn on that this chunk ran, and all of the chain's.
  inChunk <- max(0, res$sweep - max(c0$burnIn, s))
  retained <- res$sweep - c0$burnIn
  gained <- res$count - count0
  if (any(gained < 0 | gained > inChunk))
    return(paste0(what, ": counts ", describe(count0), " became ", describe(res$count),
                  " in ", inChunk, " retained sweeps"))
  shares <- if (retained > 0) res$count / retained else rep(NaN, nGen)
  if (retained <= 0 && any(res$count != 0))
    return(paste0(what, ": counts ", describe(res$count), " with no sweep retained"))
  if (retained > 0 && (anyNA(shares) || any(shares < 0 | shares > 1)))
    return(paste0(what, ": shares ", describe(shares)))
  if (c0$sweeps == 0 && !identical(res$alfa, alfa0))
    return(paste0(what, ": no sweep, but alfa became ", describe(res$alfa)))
  character(0)
}

test_that("the chunk routine refuses bad arguments by name and keeps its counts in range", {
  before <- if (exists(".Random.seed", envir = globalenv())) sessionSeed()
  withFuzzSeed(1789, {
    cases <- replicate(400, chunkCase(), simplify = FALSE)
    refused <- sum(vapply(cases, function(c0) length(c0$refused) > 0 || c0$overflow, TRUE))
    expect_gt(refused, 50)
    expect_gt(length(cases) - refused, 200)
    problems <- unlist(lapply(cases, chunkProblems))
    expectNoProblems(problems, length(cases))
    # The workspaces of all those chains are released by their finalizers.
    gc()
  })
  after <- if (exists(".Random.seed", envir = globalenv())) sessionSeed()
  expect_identical(after, before)
})

test_that("after the randomized calls the session still runs the sampler and repeats it", {
  run <- function() withFuzzSeed(3, {
    a <- list(nGen = 3L, nX = 2L, nY = 3L, nIter = 30L, w = c(1, 2, 0.5),
              X = c(1, 2, 3, 1.1, 2.1, 2.9), Y = c(1, 4, 3, 0.9, 4.2, 3.1, 1, 3.8, 3),
              alfa = c(0, 1, 0), beta = c(1, 2, 3), sgmAlfa = 1, aSgm = 2, bSgm = 1,
              rho = 0.5, muPi = 0.4, phiPi = 3, kRho = 1.5, burnIn = 10, out = 3L)
    callGibbs(a)
  })
  shares <- run()
  expect_identical(run(), shares)
  expect_true(all(shares >= 0 & shares <= 1))
})
