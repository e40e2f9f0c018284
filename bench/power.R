# How well each model finds shifted genes on real noise with a known truth,
# against limma's moderated t: the 42 NEG B-cell arrays of the ALL package
# split at random into two groups of n (n = 3, 5, 10), a tenth of the genes
# shifted (either way) by k times the gene's sd over the 42 arrays, with
# k ~ U[0.5, 2] and with k = 1, over several replicates; and, as a third
# setting, with the shifts of a real comparison: the tenth of the genes that
# ALL's BCR/ABL arrays shift most against its NEG arrays (by limma's t),
# each shifted by its own difference, scaled to a median of 1 sd. Genes a
# real treatment moves tend to vary together within the groups too, which
# shifts put on genes drawn at random do not show. Compared: the
# default model of mirelta(), the "marginal" model (default sweeps) and
# limma (lmFit, eBayes, BH), on the area under the ROC curve and its part to
# a false positive rate of 0.05, the true calls and the actual false
# discovery proportion at a nominal FDR of 0.05, the calibration of the
# probabilities, the agreement of two default runs from different seeds and
# the seconds per run. Then the real comparison of ALL, BCR/ABL against NEG:
# the calls at 0.05 and the overlap of each top 100 with limma's.
#
# The replicates run in forked workers (at most 12), each mirelta() call on
# one thread; the seconds per run of the replicates are therefore measured
# with the other workers busy. The default run on ALL is timed alone.
#
# Prints one table and writes it to bench-out/power.txt (power-prior.txt
# with PRIOR).
# Run from the top of the checkout: make bench-power (REPS=5 for fewer
# replicates than the 20 it runs by default: at n = 3 the false discovery
# proportion rests on a few calls per replicate, and ten replicates left
# it 0.05 on the first ten and 0.16 on the next). The environment variable
# PRIOR, an R call such as mireltaPrior(nullScale = "bounded"), replaces
# the default runs' prior, to measure an option of the default model.

suppressPackageStartupMessages({
  library(Mirelta)
  library(ALL)
  library(limma)
})

priorCall <- Sys.getenv("PRIOR", "mireltaPrior()")
benchPrior <- eval(parse(text = priorCall))
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1L) as.integer(args[1]) else 20L
stopifnot(!is.na(replicates), replicates >= 2L)
sizes <- c(3L, 5L, 10L)
shiftedShare <- 0.10
nominal <- 0.05
workers <- min(12L, Mirelta:::availableCores())
started <- Sys.time()

data("ALL", package = "ALL", envir = environment())
bcell <- startsWith(as.character(ALL$BT), "B")
mol <- as.character(ALL$mol.biol)
neg <- Biobase::exprs(ALL[, bcell & mol %in% "NEG"])
bcr <- Biobase::exprs(ALL[, bcell & mol %in% "BCR/ABL"])
geneSd <- apply(neg, 1, stats::sd)

# --- measures -------------------------------------------------------------------

# Gene order of a fit as a user ranks it: decreasing probability, ties
# broken by the log odds of a shift where the model gives them, else by the
# observed difference.
mireltaOrder <- function(fit, x, y) {
  tie <- if (!is.null(fit$estimates)) fit$estimates$LogOdds
         else abs(rowMeans(y) - rowMeans(x))
  order(is.na(fit$prob), -fit$prob, -tie)
}

# A score that sorts the genes in the given order (first gene highest).
orderScore <- function(o) {
  score <- numeric(length(o))
  score[o] <- rev(seq_along(o))
  score
}

# Area under the ROC curve of a score for the truly shifted genes (ties
# count one half).
rocArea <- function(score, truth) {
  r <- rank(score)
  n1 <- sum(truth)
  n0 <- sum(!truth)
  (sum(r[truth]) - n1 * (n1 + 1) / 2) / (n1 * n0)
}

# Area under the ROC curve up to a false positive rate `fpr`, divided by
# `fpr` (1: every shifted gene before the first unshifted one), for genes
# taken in order `o`. The last false positive's step is cut at `fpr`.
partialRocArea <- function(o, truth, fpr = 0.05) {
  hit <- truth[o]
  tpr <- cumsum(hit) / sum(hit)
  n0 <- sum(!hit)
  atFalse <- tpr[!hit]
  full <- floor(fpr * n0)
  area <- sum(atFalse[seq_len(full)]) / n0
  if (full < n0) area <- area + (fpr * n0 - full) / n0 * atFalse[full + 1L]
  area / fpr
}

# Calls at a nominal FDR: for Mirelta the longest top list whose mean
# (1 - Prob) is at most `level`; the true calls, the actual false discovery
# proportion (0 without calls) and the list's own estimate of it.
bayesFdr <- function(prob, o) {
  p <- unname(prob[o])
  p[is.na(p)] <- 0
  cumsum(1 - p) / seq_along(p)
}
bayesListSize <- function(bfdr, level = nominal) max(c(0L, which(bfdr <= level)))

bayesCalls <- function(prob, o, truth) {
  bfdr <- bayesFdr(prob, o)
  k <- bayesListSize(bfdr)
  callStats(o[seq_len(k)], truth, if (k > 0) bfdr[k] else NA_real_)
}

callStats <- function(called, truth, estimate)
  c(calls = length(called), trueCalls = sum(truth[called]),
    fdp = if (length(called)) mean(!truth[called]) else 0, estimate = estimate)

# Expected calibration error in ten bins of the probability: the bins'
# |mean probability - share truly shifted|, weighted by the bins' genes.
calibrationError <- function(prob, truth) {
  ok <- !is.na(prob)
  bin <- cut(prob[ok], seq(0, 1, by = 0.1), include.lowest = TRUE)
  gap <- tapply(prob[ok], bin, mean) - tapply(truth[ok], bin, mean)
  share <- tabulate(bin, 10L) / sum(ok)
  sum(share * abs(ifelse(is.na(gap), 0, gap)))
}

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# limma's moderated t of y against x (the reference): p-values, BH calls.
limmaRun <- function(x, y) {
  group <- factor(rep(c("ref", "cmp"), c(ncol(x), ncol(y))), c("ref", "cmp"))
  fit <- limma::eBayes(limma::lmFit(cbind(x, y), stats::model.matrix(~group)))
  fit$p.value[, 2]
}

# The third setting's truth and shifts, the same in every replicate.
patternFit <- limma::eBayes(limma::lmFit(cbind(neg, bcr),
  stats::model.matrix(~factor(rep(c("ref", "cmp"), c(ncol(neg), ncol(bcr))), c("ref", "cmp")))))
patternTruth <- unname(rank(-abs(patternFit$t[, 2]), ties.method = "first") <= round(shiftedShare * nrow(neg)))
patternShift <- ifelse(patternTruth, unname(patternFit$coefficients[, 2]), 0)
patternShift <- patternShift / stats::median(abs(patternShift[patternTruth]) / geneSd[patternTruth])

# The measures of one model's ranking and probabilities.
mireltaMeasures <- function(fit, x, y, truth, seconds) {
  o <- mireltaOrder(fit, x, y)
  c(auc = rocArea(orderScore(o), truth), pauc = partialRocArea(o, truth),
    bayesCalls(fit$prob, o, truth),
    ece = calibrationError(fit$prob, truth),
    meanProb = mean(fit$prob, na.rm = TRUE), seconds = seconds)
}

# --- one replicate --------------------------------------------------------------

# Split of the NEG arrays, shifted genes and their signs depend on (n,
# replicate) only, so the two settings of a replicate differ in k alone.
replicateCase <- function(n, replicate, setting) {
  seed <- 1000L * n + replicate
  set.seed(seed)
  G <- nrow(neg)
  cols <- sample(ncol(neg), 2L * n)
  truth <- seq_len(G) %in% sample(G, round(shiftedShare * G))
  sign <- sample(c(-1, 1), G, replace = TRUE)
  kUniform <- stats::runif(G, 0.5, 2)
  k <- if (setting == "uniform") kUniform else rep(1, G)
  shift <- truth * sign * k * geneSd
  if (setting == "pattern") {
    truth <- patternTruth
    shift <- patternShift
  }
  x <- neg[, cols[seq_len(n)]]
  y <- neg[, cols[n + seq_len(n)]] + shift

  set.seed(seed + 1L)
  a <- elapsed(mirelta(x, y, threads = 1, progress = FALSE, prior = benchPrior))
  set.seed(seed + 2L)
  b <- elapsed(mirelta(x, y, threads = 1, progress = FALSE, prior = benchPrior))
  set.seed(seed + 3L)
  m <- elapsed(mirelta(x, y, model = "marginal", threads = 1, progress = FALSE))
  l <- elapsed(limmaRun(x, y))

  top <- function(fit) mireltaOrder(fit, x, y)[1:100]
  lo <- order(l$value)
  limma <- c(auc = rocArea(-l$value, truth), pauc = partialRocArea(lo, truth),
             callStats(which(stats::p.adjust(l$value, "BH") <= nominal), truth,
                       NA_real_),
             ece = NA, meanProb = NA, seconds = l$seconds)
  list(n = n, replicate = replicate, setting = setting,
       share = mean(truth),
       default = c(mireltaMeasures(a$value, x, y, truth, a$seconds),
                   seedAgreement = length(intersect(top(a$value), top(b$value)))),
       marginal = mireltaMeasures(m$value, x, y, truth, m$seconds),
       limma = limma)
}

# The largest cases first, so that the workers finish together.
jobs <- expand.grid(replicate = seq_len(replicates), setting = c("uniform", "one", "pattern"),
                    n = rev(sizes), stringsAsFactors = FALSE)
cat(sprintf("Mirelta detection benchmark: %d genes of ALL's %d NEG B-cell arrays, %d replicates of %d cases on %d workers\n",
            nrow(neg), ncol(neg), replicates, length(sizes) * 3L, workers))
results <- parallel::mclapply(seq_len(nrow(jobs)), function(j)
  replicateCase(jobs$n[j], jobs$replicate[j], jobs$setting[j]),
  mc.cores = workers, mc.preschedule = FALSE)
failed <- vapply(results, inherits, logical(1), "try-error")
if (any(failed)) stop("a replicate failed: ", as.character(results[[which(failed)[1]]]))
cat(sprintf("replicates done after %.0f s\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))

# --- ALL, BCR/ABL against NEG -------------------------------------------------------

set.seed(7)
leukDefault <- elapsed(mirelta(neg, bcr, threads = 1, progress = FALSE,
                               prior = benchPrior))
set.seed(8)
leukMarginal <- elapsed(mirelta(neg, bcr, model = "marginal", threads = 1,
                                progress = FALSE))
leukP <- limmaRun(neg, bcr)
leukLimmaTop <- order(leukP)[1:100]
leukCase <- function(run) {
  o <- mireltaOrder(run$value, neg, bcr)
  c(calls = bayesListSize(bayesFdr(run$value$prob, o)),
    overlap = length(intersect(o[1:100], leukLimmaTop)), seconds = run$seconds)
}
leuk <- list(default = leukCase(leukDefault), marginal = leukCase(leukMarginal),
             limmaCalls = sum(stats::p.adjust(leukP, "BH") <= nominal))

# --- the table --------------------------------------------------------------------

rows <- list()
row <- function(case, measure, default, marginal = "", limma = "", target = "",
                pass = NA) {
  rows[[length(rows) + 1L]] <<- data.frame(
    case = case, measure = measure, default = default, marginal = marginal,
    limma = limma, target = target,
    result = if (is.na(pass)) "" else if (pass) "pass" else "MISS")
}
f3 <- function(v) if (is.na(v)) "-" else sprintf("%.3f", v)
f1 <- function(v) if (is.na(v)) "-" else sprintf("%.1f", v)
f2 <- function(v) if (is.na(v)) "-" else sprintf("%.2f", v)

settingName <- c(uniform = "k ~ U[0.5, 2]", one = "k = 1", pattern = "BCR/ABL's shifts")
for (n in sizes) for (setting in names(settingName)) {
  cases <- Filter(function(r) r$n == n && r$setting == setting, results)
  avg <- function(model) Reduce(`+`, lapply(cases, `[[`, model)) / length(cases)
  d <- avg("default")
  m <- avg("marginal")
  l <- avg("limma")
  share <- mean(vapply(cases, `[[`, 0, "share"))
  name <- sprintf("n = %d + %d, %s", n, n, settingName[[setting]])
  row(name, "AUC", f3(d[["auc"]]), f3(m[["auc"]]), f3(l[["auc"]]), ">= limma",
      d[["auc"]] >= l[["auc"]])
  row(name, "pAUC to FPR 0.05 (/ 0.05)", f3(d[["pauc"]]), f3(m[["pauc"]]),
      f3(l[["pauc"]]), ">= limma", d[["pauc"]] >= l[["pauc"]])
  # The paired difference shows whether a gap is larger than the spread of
  # the replicates.
  paired <- function(measure) {
    gap <- vapply(cases, function(r) r$default[[measure]] - r$limma[[measure]], 0)
    sprintf("%+.4f +- %.4f", mean(gap), stats::sd(gap) / sqrt(length(gap)))
  }
  row(name, "AUC, pAUC: default - limma (mean +- se)",
      paste(paired("auc"), paired("pauc"), sep = ", "))
  row(name, "calls at FDR 0.05", f1(d[["calls"]]), f1(m[["calls"]]), f1(l[["calls"]]))
  row(name, "true calls at FDR 0.05", f1(d[["trueCalls"]]), f1(m[["trueCalls"]]),
      f1(l[["trueCalls"]]), ">= limma", d[["trueCalls"]] >= l[["trueCalls"]])
  row(name, "actual FDP at FDR 0.05 (0 without calls)", f3(d[["fdp"]]),
      f3(m[["fdp"]]), f3(l[["fdp"]]), "<= 0.05", d[["fdp"]] <= nominal)
  # The Bayesian FDR of the call list against its actual FDP, over the
  # replicates with at least 50 calls.
  ratio <- function(model) {
    big <- Filter(function(r) r[[model]][["calls"]] >= 50, cases)
    if (!length(big)) return(c(NA, 0))
    fdp <- mean(vapply(big, function(r) r[[model]][["fdp"]], 0))
    est <- mean(vapply(big, function(r) r[[model]][["estimate"]], 0))
    c(fdp / est, length(big))
  }
  rd <- ratio("default")
  rm <- ratio("marginal")
  row(name, "actual FDP / Bayesian FDR, replicates with >= 50 calls",
      if (is.na(rd[1])) "- (none)" else sprintf("%.2f (%d)", rd[1], rd[2]),
      if (is.na(rm[1])) "- (none)" else sprintf("%.2f (%d)", rm[1], rm[2]), "",
      "0.5 to 1", if (is.na(rd[1])) NA else rd[1] >= 0.5 && rd[1] <= 1)
  row(name, "calibration error (10 bins)", f3(d[["ece"]]), f3(m[["ece"]]), "",
      "<= 0.02", d[["ece"]] <= 0.02)
  row(name, sprintf("mean Prob (true share %.3f)", share), f3(d[["meanProb"]]),
      f3(m[["meanProb"]]), "", sprintf("%.3f +- 0.02", share),
      abs(d[["meanProb"]] - share) <= 0.02)
  row(name, "top 100 shared by two seeds", f1(d[["seedAgreement"]]), "", "",
      ">= 95", d[["seedAgreement"]] >= 95)
  row(name, "seconds per run (in a busy worker)", f2(d[["seconds"]]),
      f2(m[["seconds"]]), f2(l[["seconds"]]))
}
leukName <- sprintf("ALL BCR/ABL vs NEG, %d x (%d + %d)", nrow(neg), ncol(neg), ncol(bcr))
row(leukName, "calls at FDR 0.05", sprintf("%d", leuk$default[["calls"]]),
    sprintf("%d", leuk$marginal[["calls"]]), sprintf("%d", leuk$limmaCalls))
row(leukName, "top 100 shared with limma's top 100",
    sprintf("%d", leuk$default[["overlap"]]), sprintf("%d", leuk$marginal[["overlap"]]),
    "100")
row(leukName, "seconds per run, alone, one thread", f2(leuk$default[["seconds"]]),
    f2(leuk$marginal[["seconds"]]), "", "default <= 10",
    leuk$default[["seconds"]] <= 10)

table <- do.call(rbind, rows)
cells <- rbind(names(table), as.matrix(table))
widths <- apply(cells, 2, function(col) max(nchar(col)))
lines <- apply(cells, 1, function(r)
  sub(" +$", "", paste(sprintf("%-*s", widths, r), collapse = "  ")))
wall <- as.numeric(difftime(Sys.time(), started, units = "secs"))
out <- c(
  sprintf("Detection on ALL's NEG B-cell arrays split n + n, %.0f%% of genes shifted by k x sd; mean of %d replicates.",
          100 * shiftedShare, replicates),
  "BCR/ABL's shifts: the genes ALL's BCR/ABL arrays shift most against NEG, by their own differences (median 1 sd).",
  sprintf("default: mirelta() with its defaults%s; marginal: model = \"marginal\"; limma: lmFit + eBayes, BH.",
          if (priorCall == "mireltaPrior()") "" else paste0(" but prior = ", priorCall)),
  "Mirelta's calls: the longest top list (by Prob, then log odds) whose mean 1 - Prob is <= 0.05.",
  "", lines[1], strrep("-", nchar(lines[1])), lines[-1], "",
  sprintf("%d of %d targets met; %d workers; wall time %.0f s",
          sum(table$result == "pass"), sum(table$result != ""), workers, wall))
cat("\n", paste(out, collapse = "\n"), "\n", sep = "")
dir.create("bench-out", showWarnings = FALSE)
outFile <- file.path("bench-out", if (priorCall == "mireltaPrior()") "power.txt" else "power-prior.txt")
writeLines(out, outFile)
cat("table written to", normalizePath(outFile), "\n")
