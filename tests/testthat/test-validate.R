# Fits that were damaged or edited: every reader and update() refuse them
# in words, while fits as mirelta() and update() leave them (complete,
# interrupted, continued, thinned) pass.

validateData <- function(nGen = 120) {
  set.seed(301)
  x <- matrix(rnorm(nGen * 3, 7), nGen)
  y <- matrix(rnorm(nGen * 3, 7), nGen)
  y[1:10, ] <- y[1:10, ] + 3
  rownames(x) <- rownames(y) <- sprintf("g%03d", seq_len(nGen))
  list(x = x, y = y)
}

validateFit <- function(model = "moderated", nIter = 60, chains = 2) {
  d <- validateData()
  set.seed(302)
  mirelta(d$x, d$y, nIter = nIter, burnIn = 20, chains = chains, model = model,
          threads = 1, progress = FALSE)
}

# The first message of each reader of the fit, or "(no error)".
readerMessages <- function(fit) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  calls <- list(update = function() suppressWarnings(update(fit, nIter = 5)),
                topGenes = function() topGenes(fit),
                plot = function() plot(fit),
                print = function() capture.output(print(fit)),
                summary = function() suppressWarnings(summary(fit)),
                table = function() as.data.frame(fit))
  vapply(calls, function(f) tryCatch({ f(); "(no error)" }, error = conditionMessage), "")
}

test_that("fits as runs leave them pass the check: complete, interrupted in and after the burn-in, continued, long", {
  expect_silent(Mirelta:::checkFit(validateFit()))
  expect_silent(Mirelta:::checkFit(validateFit("marginal")))
  # A long run thins its record (1000 rows at most).
  long <- validateFit(nIter = 5000, chains = 1)
  expect_gt(long$chains[[1]]$thin, 1L)
  expect_silent(Mirelta:::checkFit(long))
  d <- validateData()
  for (at in c(10, 35)) {
    old <- options(mirelta.chunkSweeps = 5,
                   mirelta.afterChunk = function(sweep)
                     if (sweep >= at) signalCondition(structure(
                       list(message = "", call = NULL), class = c("interrupt", "condition"))))
    set.seed(303)
    stopped <- suppressWarnings(mirelta(d$x, d$y, nIter = 60, burnIn = 20, threads = 1,
                                        progress = FALSE))
    options(old)
    expect_false(stopped$completed)
    expect_silent(Mirelta:::checkFit(stopped))
    expect_silent(Mirelta:::checkFit(update(stopped)))
  }
})

test_that("a damaged or edited fit is refused by update(), topGenes(), plot(), print(), summary() and as.data.frame(), saying what is wrong", {
  fit <- validateFit()
  ch <- fit$chains[[1]]
  edits <- list(
    "sweeps lowered" = list(function(f) {
        f$chains[[1]]$sweep <- 40L; f$sweeps[1] <- 40L; f },
      "chain 1 has sums of its genes' component probabilities over 40 to 40 sweeps, but records 40 sweeps, 20 of them past the burn-in"),
    "sweeps at the integer maximum" = list(function(f) {
        f$chains[[2]]$sweep <- .Machine$integer.max; f },
      "chain 2 records 2147483647 sweeps, beyond the fit's nIter (60)"),
    "a negative share" = list(function(f) {
        f$chains[[1]]$share[1:2] <- f$chains[[1]]$share[1:2] + c(-1, 1) * (f$chains[[1]]$share[1] + 0.1); f },
      "chain 1 has component shares that are not probabilities (from -0.1"),
    "thinning that would overflow" = list(function(f) {
        f$chains[[1]]$thin <- as.integer(2^30); f },
      "chain 1 has a record thinning (thin = 1073741824) that is not a power of two from 1 to 2^29"),
    "a record row dropped" = list(function(f) {
        f$chains[[1]]$trace <- f$chains[[1]]$trace[-1, ]; f },
      "chain 1 has a record of 39 rows, where 40 sweeps retained one every 1 should leave 40"),
    "a gene name dropped" = list(function(f) { f$genes <- f$genes[-1]; f },
      "its genes must be 120 names, one per row of its data, not 119"),
    "a chain dropped" = list(function(f) { f$chains <- f$chains[1]; f },
      "it records the sweeps of 2 chains for its 1 chain; its per-chain probabilities must be a matrix of 120 genes by 1 chain"),
    "a gene's data dropped" = list(function(f) { f$data$x <- f$data$x[-1, ]; f },
      "its data have 119 genes in the reference group and 120 in the comparison group"),
    "a probability above 1" = list(function(f) { f$prob[3] <- 1.5; f },
      "1 probability is outside 0 to 1"),
    "sweeps that disagree" = list(function(f) { f$sweeps[2] <- 50L; f },
      "chain 2 records 60 sweeps, the fit 50"),
    "the model's statistics cut" = list(function(f) {
        f$data$moderated$lik <- f$data$moderated$lik[, -1]; f },
      "its model statistics do not match its 120 genes"),
    "an unknown model" = list(function(f) { f$model <- "other"; f },
      "its model must be one of"))
  for (name in names(edits)) {
    got <- readerMessages(edits[[name]][[1]](fit))
    for (reader in names(got)) {
      expect_match(got[[reader]], "is not a whole, consistent fit from mirelta() (damaged, or edited by hand)",
                   fixed = TRUE, info = paste(name, reader))
      expect_match(got[[reader]], edits[[name]][[2]], fixed = TRUE, info = paste(name, reader))
    }
  }
  expect_match(readerMessages(edits[[1]][[1]](fit))[["update"]], "^'object' is not")
  expect_match(readerMessages(edits[[1]][[1]](fit))[["plot"]], "^'x' is not")

  counted <- validateFit("marginal")
  countEdits <- list(
    "a count beyond the retained sweeps" = list(function(f) {
        f$chains[[1]]$count[1] <- 41L; f },
      "chain 1 counts up to 41 sweeps with a shift for a gene, but retained 40 sweeps"),
    "sweeps lowered below the counts" = list(function(f) {
        f$chains[[1]]$sweep <- 25L; f$sweeps[1] <- 25L; f },
      "but retained 5 sweeps"),
    "a share outside (0, 1)" = list(function(f) { f$chains[[2]]$rho <- 1.2; f },
      "chain 2 has a share rho that is not one number strictly between 0 and 1"))
  expect_gt(max(counted$chains[[1]]$count), 5L)
  for (name in names(countEdits))
    expect_match(readerMessages(countEdits[[name]][[1]](counted))[["update"]],
                 countEdits[[name]][[2]], fixed = TRUE, info = name)
  expect_error(topGenes(list(prob = 1)), "'fit' must be a fit from mirelta(), not an object of class list",
               fixed = TRUE)
})

test_that("the native chain refuses a record thinning that doubling would take past the integer range", {
  fit <- validateFit(chains = 1)
  mod <- fit$data$moderated
  state <- fit$chains[[1]][Mirelta:::moderatedStateNames]
  open <- function(state)
    .Call(Mirelta:::mirelta_moderated_chain, mod$lik, mod$conc, mod$lambda, 0L, state)
  expect_true(inherits(open(state), "externalptr"))
  state$thin <- as.integer(2^30)
  expect_error(open(state), "'thin' from 1 to 1073741823", fixed = TRUE)
})

# A fit saved by an earlier version of the package (the moderated model's
# set-up then kept as data$mod; made from the data below, seed 2, 40 sweeps
# with a burn-in of 10) is read and continued as a fit of this version:
# its continuation gives what the same run made now gives.
test_that("a fit saved by an earlier version is read and continued", {
  old <- readRDS(test_path("fixtures", "fit-saved-earlier.rds"))
  expect_true("mod" %in% names(old$data))
  set.seed(2)
  x <- matrix(rnorm(60 * 3, 6), 60)
  y <- matrix(rnorm(60 * 3, 6), 60)
  y[1:6, ] <- y[1:6, ] + 3
  rownames(x) <- rownames(y) <- sprintf("g%02d", 1:60)
  # The earlier version's default null and slab; the fit keeps its own
  # prior.
  now <- mirelta(x, y, nIter = 40, burnIn = 10, threads = 1, progress = FALSE,
                 prior = mireltaPrior(nullScale = "bounded", slabMin = 2))
  # The earlier fit has no null probabilities of its own: its Bayesian FDR
  # sums 1 - Prob, the same to rounding.
  # Its interval ends and false sign rates came from the earlier version's
  # distribution functions of the effect (its variance prior's d0 is at
  # the bound, 1e5, where those lost digits) and its search for the ends
  # (to |F - p| < 1e-12): they agree to well within 1e-8.
  # The earlier version held the chain's likelihoods in double precision,
  # this one in single: the same draws, and sums that agree to the
  # rounding of single precision.
  ends <- c("CI.L", "CI.R", "LFSR")
  sampled <- c("Shift", "Prob", "MCSE", "LogOdds")
  oldTop <- topGenes(old, Inf)
  nowTop <- topGenes(now, Inf)
  expect_identical(rownames(oldTop), rownames(nowTop))
  keep <- setdiff(names(nowTop), c("BFDR", ends, sampled))
  expect_true(all(c("logFC", "AveExpr") %in% keep))
  expect_identical(oldTop[keep], nowTop[keep])
  expect_equal(oldTop[c(ends, intersect(sampled, names(nowTop)))],
               nowTop[c(ends, intersect(sampled, names(nowTop)))], tolerance = 1e-6)
  expect_equal(oldTop$BFDR, nowTop$BFDR, tolerance = 1e-6)
  expect_equal(suppressWarnings(summary(old))$diagnostics$maxMCSE,
               suppressWarnings(summary(now))$diagnostics$maxMCSE, tolerance = 1e-6)
  more <- update(old, nIter = 20, progress = FALSE)
  again <- update(now, nIter = 20, progress = FALSE)
  expect_equal(more$prob, again$prob, tolerance = 1e-6)
  drawn <- setdiff(names(again$chains[[1]]), c("acc", "accSq"))
  expect_true(all(c("share", "sweep", "trace") %in% drawn))
  expect_identical(lapply(more$chains, `[`, drawn), lapply(again$chains, `[`, drawn))
  expect_equal(lapply(more$chains, `[`, c("acc", "accSq")),
               lapply(again$chains, `[`, c("acc", "accSq")), tolerance = 1e-6)
})
