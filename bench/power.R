# How honestly the default model calls shifted genes on real noise with a
# known truth, against limma (lmFit + eBayes, BH) and limma with trend =
# TRUE, robust = TRUE. The noise pools are real arrays of one kind, split at
# random into two groups of n (n = 2, 3, 5, 10): the 42 NEG B-cell arrays
# of the ALL package and, where the bladderbatch package is installed, its
# 40 cancer arrays (run on five scan dates, so that a random split carries
# the sample effects of real batches). In each pool and size:
#   - complete null: no gene shifted; every call is false;
#   - k ~ U[0.5, 2]: a tenth of the genes shifted (either way) by k times the
#     gene's sd over the pool's arrays;
#   - k = 1: the same with every k = 1;
#   - BCR/ABL's shifts (ALL only): the tenth of the genes that ALL's BCR/ABL
#     arrays shift most against its NEG arrays (by limma's t), each shifted by
#     its own difference, scaled to a median of 1 sd. Genes a real treatment
#     moves tend to vary together within the groups too.
# And a clean simulation: 5000 independent normal genes (variances from a
# scaled inverse chi-square), a tenth shifted by 2 sd, n = 5, five seeds.
#
# Measured: the false calls of the complete null at a nominal FDR of 0.05
# (mean, share of splits with any, largest); the calls and the actual false
# discovery proportion at nominal 0.01, 0.05, 0.1 and 0.2; the area under the
# ROC curve; the shifted share of the genes by bin of probability (pooled
# over the replicates); of the genes with LFSR <= 0.05 the share with the
# wrong sign or no shift; of the genes with probability >= 0.5 the share
# whose 95% interval covers the true shift (limma: its t interval, over the
# genes it calls at BH 0.05); the mean probability; the central spread of
# the genes' t in the complete null's splits and what the shifts add to it
# in the same splits. Then the real comparison of ALL, BCR/ABL against NEG:
# the calls at 0.05, the overlap of the top 100 with limma's, and the time
# of a default run alone.
#
# Run from the top of the checkout: make bench-power (REPS=5 for fewer
# replicates than the 20 it runs by default; SEED=s for another set of
# splits and shifts). The environment variable PRIOR, an R call such as
# mireltaPrior(nullScale = 1), replaces the default runs' prior, to measure
# an option of the default model; FIT, the path of an R file that defines
# fitModel(x, y, seed), replaces the default runs altogether, to measure a
# variant of the model before it is built (its value: a list with prob,
# LFSR, CI.L, CI.R and LogOdds per gene). The replicates run in forked
# workers (WORKERS, 6 by default), each mirelta() call on one thread.
#
# Prints one table and writes it to bench-out/power.txt (power-prior.txt
# with PRIOR or FIT).

suppressPackageStartupMessages({
  library(Mirelta)
  library(ALL)
  library(limma)
})

priorCall <- Sys.getenv("PRIOR", "mireltaPrior()")
benchPrior <- eval(parse(text = priorCall))
fitFile <- Sys.getenv("FIT", "")
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1L) as.integer(args[1]) else 20L
benchSeed <- if (length(args) >= 2L) as.integer(args[2]) else 0L
stopifnot(!is.na(replicates), replicates >= 2L, !is.na(benchSeed))
workers <- as.integer(Sys.getenv("WORKERS", min(6L, Mirelta:::availableCores())))
sizes <- c(2L, 3L, 5L, 10L)
levels <- c(0.01, 0.05, 0.1, 0.2)
nominal <- 0.05
shiftedShare <- 0.10
source(file.path("bench", "timing.R"))
started <- Sys.time()

# --- the noise pools --------------------------------------------------------------

data("ALL", package = "ALL", envir = environment())
bcell <- startsWith(as.character(ALL$BT), "B")
mol <- as.character(ALL$mol.biol)
neg <- Biobase::exprs(ALL[, bcell & mol %in% "NEG"])
bcr <- Biobase::exprs(ALL[, bcell & mol %in% "BCR/ABL"])
pools <- list(ALL = neg)
if (requireNamespace("bladderbatch", quietly = TRUE)) {
  env <- new.env()
  utils::data("bladderdata", package = "bladderbatch", envir = env)
  bladder <- env$bladderEset
  pools$bladder <- Biobase::exprs(bladder)[, Biobase::pData(bladder)$cancer == "Cancer"]
}
poolSd <- lapply(pools, function(m) apply(m, 1, stats::sd))

# The BCR/ABL setting's truth and shifts, the same in every replicate.
twoGroups <- function(nx, ny)
  stats::model.matrix(~factor(rep(c("ref", "cmp"), c(nx, ny)), c("ref", "cmp")))
patternFit <- limma::eBayes(limma::lmFit(cbind(neg, bcr), twoGroups(ncol(neg), ncol(bcr))))
patternTruth <- unname(rank(-abs(patternFit$t[, 2]), ties.method = "first") <=
                         round(shiftedShare * nrow(neg)))
patternShift <- ifelse(patternTruth, unname(patternFit$coefficients[, 2]), 0)
patternShift <- patternShift /
  stats::median(abs(patternShift[patternTruth]) / poolSd$ALL[patternTruth])

# --- the fits ---------------------------------------------------------------------

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# The default model (or the prior of PRIOR): probabilities and estimates.
fitModel <- function(x, y, seed) {
  set.seed(seed)
  fit <- mirelta(x, y, threads = 1, progress = FALSE, prior = benchPrior)
  c(list(prob = unname(fit$prob), spread = fit$data$moderated$centralSpread),
    as.list(fit$estimates))
}
if (nzchar(fitFile)) source(fitFile, local = TRUE)

# limma's fit of y against x: p-values, log fold changes and their 95% t
# intervals, plain and with trend = TRUE, robust = TRUE.
limmaFits <- function(x, y) {
  fit <- limma::lmFit(cbind(x, y), twoGroups(ncol(x), ncol(y)))
  lapply(list(limma = FALSE, limmaTR = TRUE), function(tr) {
    e <- limma::eBayes(fit, trend = tr, robust = tr)
    half <- stats::qt(0.975, e$df.total) * e$stdev.unscaled[, 2] * sqrt(e$s2.post)
    list(p = unname(e$p.value[, 2]), lfc = unname(e$coefficients[, 2]),
         lo = unname(e$coefficients[, 2] - half), hi = unname(e$coefficients[, 2] + half))
  })
}

# --- measures ---------------------------------------------------------------------

# Area under the ROC curve of a score for the truly shifted genes (ties
# count one half).
rocArea <- function(score, truth) {
  if (!any(truth) || all(truth)) return(NA_real_)
  r <- rank(score)
  n1 <- sum(truth)
  n0 <- sum(!truth)
  (sum(r[truth]) - n1 * (n1 + 1) / 2) / (n1 * n0)
}

# The calls, true calls and actual false discovery proportion (0 without
# calls) of the call sets `called` (a list, one per level).
callCounts <- function(called, truth)
  unlist(lapply(seq_along(levels), function(j) {
    k <- called[[j]]
    stats::setNames(c(length(k), sum(truth[k]), if (length(k)) mean(!truth[k]) else 0),
                    paste0(c("calls", "trueCalls", "fdp"), j))
  }))

# Mirelta's calls at a nominal FDR: the longest top list (by probability,
# ties by the log odds of a shift) whose mean 1 - Prob is at most the level.
mireltaCalls <- function(fit) {
  o <- order(is.na(fit$prob), -fit$prob, -fit$LogOdds)
  p <- fit$prob[o]
  p[is.na(p)] <- 0
  bfdr <- cumsum(1 - p) / seq_along(p)
  lapply(levels, function(l) o[seq_len(max(c(0L, which(bfdr <= l))))])
}

# Genes, shifted genes and summed probability per bin of probability (ten
# bins of 0.1).
binCounts <- function(prob, truth) {
  ok <- !is.na(prob)
  bin <- findInterval(prob[ok], seq(0, 1, by = 0.1), rightmost.closed = TRUE)
  c(genes = tabulate(bin, 10L), shifted = tabulate(bin[truth[ok]], 10L),
    prob = vapply(1:10, function(b) sum(prob[ok][bin == b]), 0))
}

# The measures of one fit of a replicate: with `shift` the true shifts (0
# for unshifted genes).
mireltaMeasures <- function(fit, truth, shift, seconds) {
  called <- mireltaCalls(fit)
  sure <- which(fit$LFSR <= 0.05)
  wrong <- shift[sure] == 0 | sign(shift[sure]) != sign(fit$Shift[sure])
  likely <- which(fit$prob >= 0.5)
  covered <- fit$CI.L[likely] <= shift[likely] & shift[likely] <= fit$CI.R[likely]
  c(auc = rocArea(orderScore(order(is.na(fit$prob), -fit$prob, -fit$LogOdds)), truth),
    callCounts(called, truth), binCounts(fit$prob, truth),
    lfsrGenes = length(sure), lfsrWrong = sum(wrong),
    coverGenes = length(likely), covered = sum(covered),
    meanProb = mean(fit$prob, na.rm = TRUE),
    spread = if (is.null(fit$spread)) NA_real_ else fit$spread, seconds = seconds)
}

limmaMeasures <- function(l, truth, shift, seconds) {
  adj <- stats::p.adjust(l$p, "BH")
  called <- lapply(levels, function(lv) which(adj <= lv))
  k <- called[[which(levels == nominal)]]
  covered <- l$lo[k] <= shift[k] & shift[k] <= l$hi[k]
  c(auc = rocArea(-l$p, truth), callCounts(called, truth),
    coverGenes = length(k), covered = sum(covered), seconds = seconds)
}

# A score that sorts the genes in the given order (first gene highest).
orderScore <- function(o) {
  score <- numeric(length(o))
  score[o] <- rev(seq_along(o))
  score
}

# --- one replicate ------------------------------------------------------------------

# The split of a pool's arrays, the shifted genes and their signs depend on
# (pool, n, replicate) only, so the settings of a replicate differ in the
# shifts alone.
replicateData <- function(pool, n, replicate, setting) {
  seed <- benchSeed * 1000003L + 100000L * match(pool, names(pools)) + 1000L * n + replicate
  set.seed(seed)
  noise <- pools[[pool]]
  G <- nrow(noise)
  cols <- sample(ncol(noise), 2L * n)
  truth <- seq_len(G) %in% sample(G, round(shiftedShare * G))
  sign <- sample(c(-1, 1), G, replace = TRUE)
  k <- stats::runif(G, 0.5, 2)
  if (setting == "one") k[] <- 1
  shift <- truth * sign * k * poolSd[[pool]]
  if (setting == "null") {
    truth[] <- FALSE
    shift[] <- 0
  }
  if (setting == "pattern") {
    truth <- patternTruth
    shift <- patternShift
  }
  list(x = noise[, cols[seq_len(n)]], y = noise[, cols[n + seq_len(n)]] + shift,
       truth = truth, shift = shift, seed = seed)
}

# The clean simulation of seed s: 5000 independent normal genes.
cleanData <- function(s) {
  seed <- benchSeed * 1000003L + 900000L + s
  set.seed(seed)
  G <- 5000L
  n <- 5L
  sd <- sqrt(4 * 0.25 / stats::rchisq(G, 4))
  base <- stats::rnorm(G, 7, 1.5)
  truth <- seq_len(G) %in% sample(G, round(shiftedShare * G))
  shift <- truth * sample(c(-1, 1), G, replace = TRUE) * 2 * sd
  x <- matrix(stats::rnorm(G * n, base, sd), G)
  y <- matrix(stats::rnorm(G * n, base + shift, sd), G)
  list(x = x, y = y, truth = truth, shift = shift, seed = seed)
}

runCase <- function(case) {
  d <- if (case$setting == "clean") cleanData(case$replicate) else
    replicateData(case$pool, case$n, case$replicate, case$setting)
  a <- elapsed(fitModel(d$x, d$y, d$seed + 1L))
  l <- elapsed(limmaFits(d$x, d$y))
  list(case = case, share = mean(d$truth),
       default = mireltaMeasures(a$value, d$truth, d$shift, a$seconds),
       limma = limmaMeasures(l$value$limma, d$truth, d$shift, l$seconds),
       limmaTR = limmaMeasures(l$value$limmaTR, d$truth, d$shift, l$seconds))
}

settings <- c(null = "complete null", uniform = "k ~ U[0.5, 2]", one = "k = 1",
              pattern = "BCR/ABL's shifts")
cases <- list()
for (pool in names(pools)) for (n in rev(sizes)) for (setting in names(settings)) {
  if (setting == "pattern" && pool != "ALL") next
  for (r in seq_len(replicates))
    cases[[length(cases) + 1L]] <- list(pool = pool, n = n, setting = setting, replicate = r)
}
for (s in 1:5) cases[[length(cases) + 1L]] <- list(pool = "clean", n = 5L, setting = "clean",
                                                   replicate = s)
cat(sprintf("Mirelta detection benchmark: pools %s; %d replicates per cell; %d runs on %d workers\n",
            paste(sprintf("%s (%d genes x %d arrays)", names(pools),
                          vapply(pools, nrow, 0L), vapply(pools, ncol, 0L)), collapse = ", "),
            replicates, length(cases), workers))
results <- parallel::mclapply(cases, function(case) try(runCase(case)),
                              mc.cores = workers, mc.preschedule = FALSE)
failed <- vapply(results, inherits, logical(1), "try-error")
if (any(failed)) stop("a replicate failed: ", as.character(results[[which(failed)[1]]]))
cat(sprintf("replicates done after %.0f s\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))

# --- ALL, BCR/ABL against NEG -------------------------------------------------------

leukDefault <- elapsed(fitModel(neg, bcr, 7L))
leukLimma <- limmaFits(neg, bcr)$limma
leukOrder <- order(is.na(leukDefault$value$prob), -leukDefault$value$prob,
                   -leukDefault$value$LogOdds)
leuk <- c(calls = length(mireltaCalls(leukDefault$value)[[which(levels == nominal)]]),
          overlap = length(intersect(leukOrder[1:100], order(leukLimma$p)[1:100])),
          limmaCalls = sum(stats::p.adjust(leukLimma$p, "BH") <= nominal),
          seconds = leukDefault$seconds)

# --- the table ----------------------------------------------------------------------

rows <- list()
row <- function(case, measure, default, limma = "", limmaTR = "", target = "", pass = NA) {
  rows[[length(rows) + 1L]] <<- data.frame(
    case = case, measure = measure, default = default, limma = limma, limmaTR = limmaTR,
    target = target, result = if (is.na(pass)) "" else if (pass) "pass" else "MISS")
}
f3 <- function(v) ifelse(is.na(v), "-", sprintf("%.3f", v))
f2 <- function(v) ifelse(is.na(v), "-", sprintf("%.2f", v))
f1 <- function(v) ifelse(is.na(v), "-", sprintf("%.1f", v))
ratio <- function(a, b) if (b > 0) a / b else NA_real_
at <- function(v, measure) v[paste0(measure, which(levels == nominal))]
byLevel <- function(v, measure, f) paste(f(v[paste0(measure, seq_along(levels))]), collapse = " / ")

cellName <- function(pool, n, setting) {
  if (setting == "clean") "clean simulation, 5000 genes, n = 5 + 5, 5 seeds"
  else sprintf("%s, n = %d + %d, %s", pool, n, n, settings[[setting]])
}

# The replicates of one cell of the table.
cellResults <- function(pool, n, setting)
  Filter(function(r) r$case$pool == pool && r$case$n == n && r$case$setting == setting,
         results)

tableCell <- function(pool, n, setting) {
  cell <- cellResults(pool, n, setting)
  if (!length(cell)) return()
  name <- cellName(pool, n, setting)
  sum3 <- function(model) Reduce(`+`, lapply(cell, `[[`, model))
  avg <- function(model) sum3(model) / length(cell)
  d <- avg("default"); l <- avg("limma"); lt <- avg("limmaTR")
  if (setting == "null") {
    falseCalls <- function(model) vapply(cell, function(r) r[[model]][["calls2"]], 0)
    fc <- lapply(c("default", "limma", "limmaTR"), falseCalls)
    show <- function(v) sprintf("%.2f (%.2f) [%d]", mean(v), mean(v > 0), as.integer(max(v)))
    row(name, "false calls at FDR 0.05: mean (share of splits with any) [largest]",
        show(fc[[1]]), show(fc[[2]]), show(fc[[3]]),
        "<= limma + 1 (+ 0.05) [20]",
        mean(fc[[1]]) <= mean(fc[[2]]) + 1 && mean(fc[[1]] > 0) <= mean(fc[[2]] > 0) + 0.05 &&
          max(fc[[1]]) <= 20)
    row(name, "mean Prob (true share 0)", f3(d[["meanProb"]]))
    return()
  }
  share <- mean(vapply(cell, `[[`, 0, "share"))
  row(name, "AUC", f3(d[["auc"]]), f3(l[["auc"]]), f3(lt[["auc"]]))
  row(name, "calls at FDR 0.01 / 0.05 / 0.1 / 0.2", byLevel(d, "calls", f1),
      byLevel(l, "calls", f1), byLevel(lt, "calls", f1))
  row(name, "true calls at FDR 0.05", f1(at(d, "trueCalls")), f1(at(l, "trueCalls")),
      f1(at(lt, "trueCalls")), ">= limma", at(d, "trueCalls") >= at(l, "trueCalls"))
  row(name, "actual FDP at 0.01 / 0.05 / 0.1 / 0.2", byLevel(d, "fdp", f3),
      byLevel(l, "fdp", f3), byLevel(lt, "fdp", f3), "<= 0.06 at 0.05, 0.12 at 0.1",
      d[["fdp2"]] <= 0.06 && d[["fdp3"]] <= 0.12)
  s <- sum3("default")
  genes <- s[paste0("genes", 1:10)]; shifted <- s[paste0("shifted", 1:10)]
  prob <- s[paste0("prob", 1:10)]
  top <- ratio(shifted[10], genes[10])
  row(name, "shifted share of genes with Prob >= 0.9 (genes per run)",
      sprintf("%s (%.0f)", f3(top), genes[10] / length(cell)), target = ">= 0.85",
      pass = if (is.na(top)) NA else top >= 0.85)
  # Bins from 0.1 upwards with at least 20 genes over the replicates.
  bins <- 2:10
  bins <- bins[genes[bins] >= 20]
  gap <- abs(prob[bins] / genes[bins] - shifted[bins] / genes[bins])
  row(name, "shifted share by Prob bin 0.1-0.2 ... 0.9-1 (mean Prob: share)",
      paste(ifelse(genes[2:10] >= 20,
                   sprintf("%.2f:%.2f", prob[2:10] / genes[2:10], shifted[2:10] / genes[2:10]),
                   "-"), collapse = " "))
  row(name, "largest |mean Prob - shifted share|, bins >= 0.1 with 20 genes",
      if (length(bins)) f3(max(gap)) else "-", target = if (n >= 3) "<= 0.1" else "",
      pass = if (n >= 3 && length(bins)) max(gap) <= 0.1 else NA)
  lf <- ratio(s[["lfsrWrong"]], s[["lfsrGenes"]])
  row(name, "wrong sign or no shift among LFSR <= 0.05 (genes per run)",
      sprintf("%s (%.0f)", f3(lf), s[["lfsrGenes"]] / length(cell)), target = "<= 0.07",
      pass = if (is.na(lf)) NA else lf <= 0.07)
  cover <- function(m) {
    su <- sum3(m)
    ratio(su[["covered"]], su[["coverGenes"]])
  }
  cv <- cover("default")
  row(name, "95% interval covers the shift: Prob >= 0.5 / limma's BH 0.05 calls",
      f3(cv), f3(cover("limma")), f3(cover("limmaTR")), ">= 0.90",
      if (is.na(cv)) NA else cv >= 0.9)
  row(name, sprintf("mean Prob (true share %.3f)", share), f3(d[["meanProb"]]))
  spreadRow(pool, n, setting, cell)
  row(name, "seconds per run (in a busy worker)", f2(d[["seconds"]]), f2(l[["seconds"]] / 2))
}

# What the genes' t can tell of the shifts: the spread of their central
# quarter against the t law's (summary()'s "central spread") in the
# complete null's splits, and how much the shifts add to it in the same
# splits (the settings of a replicate share its split). Where the shifts
# widen it by far less than the splits' sample effects move it from split
# to split, no reading of one split's null tells the two apart.
spreadRow <- function(pool, n, setting, cell) {
  nullCell <- cellResults(pool, n, "null")
  spreadOf <- function(cells) vapply(cells, function(r) r$default[["spread"]], 0)
  byReplicate <- function(cells) vapply(cells, function(r) r$case$replicate, 0L)
  nullSpread <- spreadOf(nullCell)
  if (!length(nullSpread) || anyNA(nullSpread)) return()
  rise <- spreadOf(cell) - nullSpread[match(byReplicate(cell), byReplicate(nullCell))]
  row(cellName(pool, n, setting),
      "central spread of t: complete-null splits min / median / max; rise from the shifts (median)",
      sprintf("%.2f / %.2f / %.2f; %+.2f", min(nullSpread), stats::median(nullSpread),
              max(nullSpread), stats::median(rise, na.rm = TRUE)))
}
for (pool in names(pools)) for (n in sizes) for (setting in names(settings))
  tableCell(pool, n, setting)
tableCell("clean", 5L, "clean")
cleanCell <- cellResults("clean", 5L, "clean")
cleanAvg <- function(model) Reduce(`+`, lapply(cleanCell, `[[`, model)) / length(cleanCell)
cd <- cleanAvg("default"); cl <- cleanAvg("limma")
row(cellName("clean", 5L, "clean"), "calls at FDR 0.05 (actual FDP)",
    sprintf("%.1f (%.3f)", at(cd, "calls"), at(cd, "fdp")),
    sprintf("%.1f (%.3f)", at(cl, "calls"), at(cl, "fdp")), target = ">= limma at <= 0.06",
    pass = at(cd, "calls") >= at(cl, "calls") && at(cd, "fdp") <= 0.06)

leukName <- sprintf("ALL BCR/ABL vs NEG, %d x (%d + %d)", nrow(neg), ncol(neg), ncol(bcr))
row(leukName, "calls at FDR 0.05", sprintf("%d", leuk[["calls"]]),
    sprintf("%d", leuk[["limmaCalls"]]))
row(leukName, "top 100 shared with limma's top 100", sprintf("%d", leuk[["overlap"]]), "100")
row(leukName, "seconds per run, alone, one thread", f2(leuk[["seconds"]]))

table <- do.call(rbind, rows)
variant <- if (nzchar(fitFile)) paste0(" but fitted by ", basename(fitFile)) else
  if (priorCall != "mireltaPrior()") paste0(" but prior = ", priorCall) else ""
header <- c(
  sprintf("Detection on real arrays split n + n (pools: %s), %.0f%% of genes shifted by k x sd; %d replicates per cell, seed %d.",
          paste(names(pools), collapse = ", "), 100 * shiftedShare, replicates, benchSeed),
  "BCR/ABL's shifts: the genes ALL's BCR/ABL arrays shift most against NEG, by their own differences (median 1 sd).",
  sprintf("default: mirelta() with its defaults%s; limma: lmFit + eBayes, BH; limmaTR: eBayes(trend = TRUE, robust = TRUE).",
          variant),
  "Mirelta's calls: the longest top list (by Prob, then log odds) whose mean 1 - Prob is at most the level.")
outFile <- writeDetectionTable(header, table, workers, started,
                               if (variant == "") "power.txt" else "power-prior.txt")
saveRDS(results, sub("txt$", "rds", outFile))
cat("table written to", outFile, "\n")
