# Tests of the sampler entry .C("Gibbs", ...) against the plain-R reference
# sampler of helper-reference.R.

# One call of the native entry with the arguments in their fixed order.
# NAOK = TRUE so that NaN/NA/Inf arguments reach the library itself (R's own
# check would otherwise refuse them before the library runs).
callGibbs <- function(nGen, nX, nY, nIter, w, X, Y, alfa, beta, sgmAlfa,
                      aSgm, bSgm, rho, muPi, phiPi, kRho, burnIn) {
  .C("Gibbs",
     nGen = as.integer(nGen), nX = as.integer(nX), nY = as.integer(nY),
     nIter = as.integer(nIter),
     w = as.double(w), X = as.double(X), Y = as.double(Y),
     alfa = as.double(alfa), beta = as.double(beta),
     sgmAlfa = as.double(sgmAlfa), aSgm = as.double(aSgm),
     bSgm = as.double(bSgm), rho = as.double(rho), muPi = as.double(muPi),
     phiPi = as.double(phiPi), kRho = as.double(kRho),
     reservedA = 0, burnIn = as.double(burnIn), reservedB = 0,
     probAlfa = double(max(nGen, 0)),
     NAOK = TRUE, PACKAGE = "Mirelta")
}

rngState <- function() get(".Random.seed", envir = globalenv())

# identical(), with a failure message that stays readable for long vectors
# such as .Random.seed: the length and the first differing element.
expectIdentical <- function(actual, expected, what) {
  show <- function(x) paste(format(x, digits = 17), collapse = " ")
  if (identical(actual, expected)) return(expect(TRUE, ""))
  if (length(actual) <= 40 && length(expected) <= 40) {
    detail <- sprintf("native:    %s\n  reference: %s", show(actual), show(expected))
  } else {
    n <- min(length(actual), length(expected))
    at <- which(!mapply(identical, actual[seq_len(n)], expected[seq_len(n)]))[1]
    detail <- sprintf("lengths %d and %d; first difference at element %s: %s vs %s",
                      length(actual), length(expected), at,
                      show(actual[at]), show(expected[at]))
  }
  expect(FALSE, sprintf("%s differs:\n  %s", what, detail))
}

# A run's arguments. Measurements are drawn (from their own seed) around a
# per-gene baseline, the comparison group shifted by `effect`; `noise` is a
# standard deviation, one per gene or shared. beta = NULL starts the
# baselines at the values the data were drawn around.
gibbsCase <- function(nGen, nX, nY, nIter, burnIn, effect = 0, noise = 1,
                      w = 1, alfa = 0, beta = 0, sgmAlfa = 1, aSgm = 2,
                      bSgm = 1, rho = 0.5, muPi = 0.4, phiPi = 3,
                      kRho = nGen / 2, dataSeed = 1) {
  set.seed(dataSeed)
  base <- rnorm(nGen)
  if (is.null(beta)) beta <- base
  effect <- rep_len(effect, nGen)
  noise <- rep_len(noise, nGen)
  X <- rnorm(nGen * nX, rep_len(base, nGen * nX), rep_len(noise, nGen * nX))
  Y <- rnorm(nGen * nY, rep_len(base + effect, nGen * nY), rep_len(noise, nGen * nY))
  list(nGen = nGen, nX = nX, nY = nY, nIter = nIter,
       w = rep_len(as.double(w), nGen), X = X, Y = Y,
       alfa = rep_len(as.double(alfa), nGen), beta = rep_len(as.double(beta), nGen),
       sgmAlfa = sgmAlfa, aSgm = aSgm, bSgm = bSgm, rho = rho, muPi = muPi,
       phiPi = phiPi, kRho = kRho, burnIn = burnIn)
}

mixedEffects <- c(0, 0, 0.4, 0.6, 3, -3, 0.8, 0)
unevenWeights <- c(1, 0.5, 2, 1.5, 0.8, 1.2, 3, 0.25)

gibbsCases <- list(
  "even counts, burn-in inside the run" =
    gibbsCase(8, 4, 6, 40, 10, effect = mixedEffects, w = unevenWeights,
              alfa = c(0, 1, 0, -1, 2, 0, 0.5, 0)),
  "odd counts, fractional burn-in" =
    gibbsCase(7, 3, 5, 25, 4.7, effect = mixedEffects[1:7], w = unevenWeights[1:7],
              dataSeed = 2),
  "larger run" =
    gibbsCase(30, 5, 7, 60, 20, effect = rep(c(0, 0, 0.5, 2, -1), 6),
              noise = rep(c(0.5, 1, 2), 10), w = rep(unevenWeights, length.out = 30),
              kRho = 9, dataSeed = 3),
  "one measurement per group, burn-in of minus zero" =
    gibbsCase(5, 1, 1, 30, -0, effect = c(0, 1, 2, -2, 0), beta = 0.3, dataSeed = 4),
  "no reference measurements" =
    gibbsCase(6, 0, 4, 20, 5, effect = c(0, 1, 0, 2, 0, -1), w = unevenWeights[1:6],
              dataSeed = 5),
  "no comparison measurements" =
    gibbsCase(6, 4, 0, 20, 5, w = unevenWeights[1:6], dataSeed = 6),
  "no measurements at all" =
    gibbsCase(4, 0, 0, 15, 3, dataSeed = 7),
  "strong effects, tiny start rho" =
    gibbsCase(6, 5, 5, 20, 2, effect = c(0, 5, 0, -5, 0, 5), noise = 0.05,
              alfa = c(0, 5, 0, -5, 0, 5), beta = NULL, rho = 1e-300, sgmAlfa = 10, bSgm = 0.001,
              dataSeed = 9),
  "kRho above nGen, so rho can come out as NaN" =
    gibbsCase(4, 3, 3, 25, 5, effect = c(0, 2, 0, 1), kRho = 6, dataSeed = 19),
  "single gene" =
    gibbsCase(1, 3, 4, 20, 19, effect = 1.5, kRho = 0.5, dataSeed = 11),
  "no genes" =
    gibbsCase(0, 3, 2, 5, 1, kRho = 1, dataSeed = 12),
  "one sweep" =
    gibbsCase(5, 2, 3, 1, 0, effect = c(0, 3, 0, 1, 0), alfa = c(0, 1, 1, 0, 0),
              dataSeed = 13),
  "no sweeps" =
    gibbsCase(4, 2, 2, 0, 0, dataSeed = 14),
  "burn-in equal to the run" =
    gibbsCase(4, 2, 3, 6, 6, effect = c(0, 2, 0, 1), dataSeed = 15),
  "burn-in beyond the run" =
    gibbsCase(4, 2, 3, 6, 9.5, effect = c(0, 2, 0, 1), dataSeed = 16),
  "burn-in at the integer limit" =
    gibbsCase(3, 2, 2, 4, .Machine$integer.max, dataSeed = 17)
)

test_that("Gibbs matches the reference sampler draw for draw and leaves its inputs alone", {
  tally <- new.env()
  shares <- list()
  for (k in seq_along(gibbsCases)) {
    name <- names(gibbsCases)[k]
    args <- gibbsCases[[k]]
    seed <- 1000 + k

    set.seed(seed)
    native <- do.call(callGibbs, args)
    nativeState <- rngState()

    set.seed(seed)
    expected <- do.call(referenceGibbs, c(args, list(tally = tally)))
    referenceState <- rngState()

    expectIdentical(native$probAlfa, expected, paste0(name, ": probAlfa"))
    expectIdentical(nativeState, referenceState, paste0(name, ": .Random.seed after the run"))

    # Only probAlfa is written: every other argument comes back as passed.
    sent <- list(nGen = as.integer(args$nGen), nX = as.integer(args$nX),
                 nY = as.integer(args$nY), nIter = as.integer(args$nIter),
                 w = as.double(args$w), X = as.double(args$X), Y = as.double(args$Y),
                 alfa = as.double(args$alfa), beta = as.double(args$beta),
                 sgmAlfa = as.double(args$sgmAlfa), aSgm = as.double(args$aSgm),
                 bSgm = as.double(args$bSgm), rho = as.double(args$rho),
                 muPi = as.double(args$muPi), phiPi = as.double(args$phiPi),
                 kRho = as.double(args$kRho), reservedA = 0,
                 burnIn = as.double(args$burnIn), reservedB = 0)
    for (arg in names(sent)) {
      expectIdentical(native[[arg]], sent[[arg]], paste0(name, ": argument ", arg))
    }
    shares[[name]] <- native$probAlfa
  }

  # The fixtures must reach both sides of every choice of the sampler. (A
  # slab draw that is not a number needs a negative effect variance, which
  # Gibbs now refuses; the C++ tests reach it through the effect draw.)
  for (branch in c("slab", "spike", "oddsHigh", "oddsLow", "oddsFormula", "oddsNaN",
                   "piDrawnWithEffect", "piDrawnWithoutEffect", "piZero",
                   "piProbNaN")) {
    expect(!is.null(tally[[branch]]) && tally[[branch]] > 0,
           paste("no fixture takes the branch", branch))
  }
  flips <- vapply(shares, function(p) any(p > 0 & p < 1, na.rm = TRUE), logical(1))
  expect_true(flips[["even counts, burn-in inside the run"]])
  expect_true(flips[["odd counts, fractional burn-in"]])

  # Shape of the summary in the edge configurations.
  expect_identical(shares[["no genes"]], numeric(0))
  noneRetained <- c("no sweeps", "burn-in equal to the run", "burn-in beyond the run",
                    "burn-in at the integer limit")
  for (name in noneRetained) {
    p <- shares[[name]]
    expect(length(p) == gibbsCases[[name]]$nGen && all(is.nan(p)),
           paste0(name, ": every share should be NaN"))
  }
  for (name in setdiff(names(shares), c("no genes", noneRetained))) {
    p <- shares[[name]]
    expect(all(!is.na(p) & p >= 0 & p <= 1), paste0(name, ": shares outside [0, 1]"))
  }
  # One retained sweep: each share is exactly 0 or 1; 21 retained sweeps after
  # a burn-in of 4.7 give multiples of 1/21.
  expect_true(all(shares[["single gene"]] %in% c(0, 1)))
  expect_true(all(shares[["one sweep"]] %in% c(0, 1)))
  expect_equal(shares[["odd counts, fractional burn-in"]] * 21,
               round(shares[["odd counts, fractional burn-in"]] * 21))
})

test_that("Gibbs refuses out-of-range counts, burn-in and model constants before any draw", {
  base <- gibbsCase(3, 2, 2, 5, 1, dataSeed = 20)
  intMax <- .Machine$integer.max
  # Each refusal must name the offending argument, so that an unrelated
  # failure (an allocation error, say) does not pass for a refusal.
  refused <- list(
    "negative nGen" = list(list(nGen = -1), "nGen"),
    "negative nX" = list(list(nX = -1), "nX"),
    "negative nY" = list(list(nY = -1), "nY"),
    "negative nIter" = list(list(nIter = -1), "nIter"),
    # R's integer NA, which .C passes with NAOK = TRUE, said as NA.
    "NA nX" = list(list(nX = NA), "Gibbs: 'nX' must be 0 or more, not NA"),
    "NA nIter" = list(list(nIter = NA), "Gibbs: 'nIter' must be 0 or more, not NA"),
    "nGen * nX beyond the integer range" = list(list(nGen = 65536, nX = 32768), "nX"),
    "nGen * nY beyond the integer range" = list(list(nGen = 2, nY = 2^30), "nY"),
    "nGen * nIter beyond the integer range" = list(list(nGen = 46341, nIter = 46341), "nIter"),
    "burn-in NaN" = list(list(burnIn = NaN), "burnIn"),
    "burn-in NA" = list(list(burnIn = NA_real_), "burnIn"),
    "burn-in -1" = list(list(burnIn = -1), "burnIn"),
    "burn-in -0.5" = list(list(burnIn = -0.5), "burnIn"),
    "burn-in -Inf" = list(list(burnIn = -Inf), "burnIn"),
    "burn-in just beyond the integer limit" = list(list(burnIn = intMax + 1), "burnIn"),
    "burn-in Inf" = list(list(burnIn = Inf), "burnIn"),
    # Constants and start values outside the model: each once just outside
    # its range, and as a number that is not one.
    "a gene of weight zero" = list(list(w = c(1, 0, 2)), "w"),
    "a negative weight" = list(list(w = c(1, 1, -0.5)), "w"),
    "an infinite weight" = list(list(w = c(Inf, 1, 1)), "w"),
    "a NaN weight" = list(list(w = c(1, NaN, 1)), "w"),
    "NA in X" = list(list(X = replace(base$X, 4, NA)), "X"),
    "NaN in Y" = list(list(Y = replace(base$Y, 1, NaN)), "Y"),
    "NaN start effect" = list(list(alfa = c(0, NaN, 0)), "alfa"),
    "NA start baseline" = list(list(beta = c(NA, 0, 0)), "beta"),
    "bSgm zero" = list(list(bSgm = 0), "bSgm"),
    "bSgm NaN" = list(list(bSgm = NaN), "bSgm"),
    "aSgm negative" = list(list(aSgm = -1e-300), "aSgm"),
    "kRho zero" = list(list(kRho = 0), "kRho"),
    "muPi zero" = list(list(muPi = 0), "muPi"),
    "muPi one" = list(list(muPi = 1), "muPi"),
    "start rho of zero" = list(list(rho = 0), "rho"),
    "start rho of one" = list(list(rho = 1), "rho"),
    "phiPi zero" = list(list(phiPi = 0), "phiPi"),
    "negative start sgmAlfa" = list(list(sgmAlfa = -1), "sgmAlfa"),
    "start sgmAlfa NaN" = list(list(sgmAlfa = NaN), "sgmAlfa")
  )
  for (name in names(refused)) {
    args <- modifyList(base, refused[[name]][[1]])
    set.seed(77)
    before <- rngState()
    expect_error(do.call(callGibbs, args), refused[[name]][[2]], fixed = TRUE, info = name)
    expectIdentical(rngState(), before, paste0(name, ": .Random.seed"))
  }
})

test_that("a refused scratch row is an R error and the session goes on", {
  skip_if_not(identical(Sys.info()[["sysname"]], "Linux"), "needs Linux ulimit")
  message <- "Falla al asignar memoria a los renglones del arreglo"
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Mirelta))",
    "set.seed(5); before <- .Random.seed",
    "res <- tryCatch({",
    "  .C('Gibbs', nGen = 0L, nX = .Machine$integer.max, nY = 0L, nIter = 1L,",
    "     w = double(0), X = double(0), Y = double(0), alfa = double(0),",
    "     beta = double(0), sgmAlfa = 1, aSgm = 2, bSgm = 1, rho = 0.5,",
    "     muPi = 0.5, phiPi = 2, kRho = 1, reservedA = 0, burnIn = 0,",
    "     reservedB = 0, probAlfa = double(0), PACKAGE = 'Mirelta')",
    "  'no error'",
    "}, error = function(e) conditionMessage(e))",
    "cat('message=', res, '\\n', sep = '')",
    "cat('seed unchanged=', identical(before, .Random.seed), '\\n', sep = '')",
    "cat('session continued\\n')"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  # Under AddressSanitizer the shadow memory needs the whole address space:
  # there its allocator refuses the request instead of the address limit.
  limit <- if (grepl("asan", Sys.getenv("LD_PRELOAD")))
    "export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=4096 &&"
  else "ulimit -v 4000000 &&"
  command <- sprintf("%s exec %s --vanilla %s", limit,
                     shQuote(rscript), shQuote(script))
  out <- suppressWarnings(system2("sh", c("-c", shQuote(command)),
                                  stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"))
  expect_true(paste0("message=", message) %in% out, info = paste(out, collapse = "\n"))
  expect_true("seed unchanged=TRUE" %in% out, info = paste(out, collapse = "\n"))
  expect_true("session continued" %in% out, info = paste(out, collapse = "\n"))
})
