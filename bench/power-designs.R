# How well the default model finds shifted genes in experiments that are not
# two clean groups, against limma with the same design, on real arrays with a
# known truth:
#
# - batches: the cancer arrays of two of bladderbatch's batches serve as two
#   batches with a real difference between them (limma calls thousands of
#   genes between them): batch 2's 13 superficial tumours without carcinoma
#   in situ and batch 5's 12 with it (each batch's few tumours of another
#   kind are left out, as they would make groups drawn within a batch
#   differ). Each replicate draws 11 arrays from each, batch 2 split 7
#   reference + 4 comparison and batch 5 split 4 + 7 (so the batch is partly
#   confounded with the group), and a tenth of the genes are shifted in the
#   comparison arrays by k times the gene's sd within the batches,
#   k ~ U[0.5, 2], either way. Analysed with ~ batch + group and with
#   ~ group (the batch left out).
# - pairs: patients made of ALL's NEG B-cell arrays (real null arrays): each
#   patient's two arrays (before, after) are two arrays of the pool, and both
#   get the same patient effect, a third array's deviation from the genes'
#   means over the pool (so drawn from the arrays' own between-sample
#   spread, gene correlations and all); a tenth of the genes are shifted in
#   the after arrays by k x sd over the pool. 6 and 10 patients, analysed
#   with ~ patient + time and with ~ time (the pairing left out).
# - three groups: 3 x 5 NEG arrays in groups A, B, C; a tenth of the genes
#   shifted in B and another tenth (drawn apart) in C, each by k x sd; the
#   design ~ 0 + group and the two contrasts B - A and C - B, asked for in one
#   call (a gene is truly shifted in a contrast when its shifts in the two
#   groups differ).
#
# Measures, as in bench/power.R: the area under the ROC curve, the calls and
# true calls at a nominal FDR of 0.05 (Mirelta: the longest top list whose
# Bayesian FDR is at most 0.05; limma: BH at 0.05) and their actual false
# discovery proportion; and the true calls of the longest top list whose
# actual FDP is at most 0.05, which compares rankings whatever their own
# FDR estimates say. An analysis with the design is held against the same
# method's analysis without the batch or the pairing by its true calls at
# 0.05 (at an actual FDP of at most 0.06) against the other's, these
# counted at most up to its true calls at an actual FDP of 0.05 (an
# analysis that leaves the batch out can call genes the batch moves, and
# over-call). Then the time of a design fit's set-up against limma's lmFit +
# eBayes on the same data.
#
# Replicates run in forked workers (at most 4, each mirelta() on one
# thread); the timings run alone. Prints one table and writes it to
# bench-out/power-designs.txt.
# Run from the top of the checkout: make bench-designs (REPS=10 for fewer
# replicates than the 20 it runs by default).

suppressPackageStartupMessages({
  library(Mirelta)
  library(limma)
  library(ALL)
  library(bladderbatch)
})

source("bench/timing.R")
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1L) as.integer(args[1]) else 20L
stopifnot(!is.na(replicates), replicates >= 2L)
workers <- max(1L, min(4L, parallel::detectCores(logical = TRUE), na.rm = TRUE))
shiftedShare <- 0.10
nominal <- 0.05
started <- Sys.time()

# --- the pools of real arrays -------------------------------------------------------

data("ALL", package = "ALL", envir = environment())
bcell <- startsWith(as.character(ALL$BT), "B")
neg <- Biobase::exprs(ALL[, bcell & ALL$mol.biol %in% "NEG"])
negSd <- apply(neg, 1, stats::sd)
negDeviation <- neg - rowMeans(neg)

data("bladderdata", package = "bladderbatch", envir = environment())
batchPools <- list(
  b2 = Biobase::exprs(bladderEset[, bladderEset$batch == 2 &
                                    bladderEset$outcome %in% "sTCC-CIS"]),
  b5 = Biobase::exprs(bladderEset[, bladderEset$batch == 5 &
                                    bladderEset$outcome %in% "sTCC+CIS"]))
# The genes' sd within the batches (pooled), the unit of their shifts.
withinSd <- sqrt(Reduce(`+`, lapply(batchPools, function(b)
  apply(b, 1, stats::var) * (ncol(b) - 1L))) /
  sum(vapply(batchPools, ncol, 0L) - 1L))

# A tenth of the genes shifted either way by k x sd, k ~ U[0.5, 2].
drawShift <- function(sd) {
  G <- length(sd)
  truth <- seq_len(G) %in% sample(G, round(shiftedShare * G))
  truth * sample(c(-1, 1), G, replace = TRUE) * stats::runif(G, 0.5, 2) * sd
}

# --- the experiments ----------------------------------------------------------------

# Each experiment: the measurements m (genes by arrays, rows named), its
# analyses (a design and the coefficients or contrasts each is read at) and,
# for each comparison an analysis reports, the truly shifted genes.
batchCase <- function(replicate) {
  set.seed(5000L + replicate)
  split <- list(b2 = c(ref = 7L, cmp = 4L), b5 = c(ref = 4L, cmp = 7L))
  shift <- drawShift(withinSd)
  parts <- lapply(names(split), function(b) {
    pool <- batchPools[[b]]
    cols <- sample(ncol(pool), sum(split[[b]]))
    group <- rep(c("ref", "cmp"), split[[b]])
    list(m = pool[, cols] + outer(shift, group == "cmp"), group = group,
         batch = rep(b, length(cols)))
  })
  m <- do.call(cbind, lapply(parts, `[[`, "m"))
  group <- factor(unlist(lapply(parts, `[[`, "group")), c("ref", "cmp"))
  batch <- factor(unlist(lapply(parts, `[[`, "batch")))
  truth <- shift != 0
  list(m = m, truth = list(groupcmp = truth),
       analyses = list(
         "~ batch + group" = list(design = stats::model.matrix(~batch + group), coef = "groupcmp"),
         "~ group (batch left out)" = list(design = stats::model.matrix(~group), coef = "groupcmp")))
}

pairCase <- function(patients, replicate) {
  set.seed(6000L + 100L * patients + replicate)
  cols <- matrix(sample(ncol(neg), 3L * patients), patients)
  patientEffect <- negDeviation[, cols[, 3]]
  shift <- drawShift(negSd)
  before <- neg[, cols[, 1]] + patientEffect
  after <- neg[, cols[, 2]] + patientEffect + shift
  m <- cbind(before, after)
  patient <- factor(rep(seq_len(patients), 2L))
  time <- factor(rep(c("before", "after"), each = patients), c("before", "after"))
  list(m = m, truth = list(timeafter = shift != 0),
       analyses = list(
         "~ patient + time" = list(design = stats::model.matrix(~patient + time), coef = "timeafter"),
         "~ time (pairing left out)" = list(design = stats::model.matrix(~time), coef = "timeafter")))
}

threeGroupCase <- function(n, replicate) {
  set.seed(7000L + 100L * n + replicate)
  cols <- sample(ncol(neg), 3L * n)
  shiftB <- drawShift(negSd)
  shiftC <- drawShift(negSd)
  group <- factor(rep(c("A", "B", "C"), each = n))
  m <- neg[, cols] + outer(shiftB, group == "B") + outer(shiftC, group == "C")
  design <- stats::model.matrix(~0 + group)
  colnames(design) <- levels(group)
  list(m = m, truth = list("B - A" = shiftB != 0, "C - B" = shiftB != shiftC),
       analyses = list("~ 0 + group, contrasts" =
                         list(design = design, contrast = c("B - A", "C - B"))))
}

# --- the analyses -----------------------------------------------------------------

comparisonsOf <- function(a) if (!is.null(a$coef)) a$coef else a$contrast

# limma: lmFit, contrasts.fit for contrasts, eBayes; a p-value per gene for
# each comparison.
limmaAnalysis <- function(m, a) {
  fit <- limma::lmFit(m, a$design)
  if (!is.null(a$contrast))
    fit <- limma::contrasts.fit(fit, limma::makeContrasts(contrasts = a$contrast,
                                                          levels = a$design))
  fit <- limma::eBayes(fit)
  k <- comparisonsOf(a)
  lapply(stats::setNames(k, k), function(name) {
    p <- unname(fit$p.value[, name])
    list(order = order(p), called = which(stats::p.adjust(p, "BH") <= nominal))
  })
}

# Mirelta: one call for all the comparisons of the analysis; for each, the
# genes in the order of topGenes() and the top list within a Bayesian FDR
# of 0.05.
mireltaAnalysis <- function(m, a) {
  fit <- if (!is.null(a$coef))
    mirelta(m, design = a$design, coef = a$coef, threads = 1, progress = FALSE)
  else mirelta(m, design = a$design, contrast = a$contrast, threads = 1,
               progress = FALSE)
  k <- comparisonsOf(a)
  lapply(stats::setNames(k, k), function(name) {
    tab <- topGenes(fit, coef = name, number = Inf)
    o <- match(rownames(tab), rownames(m))
    stopifnot(!anyNA(o), length(o) == nrow(m))
    list(order = o, called = o[!is.na(tab$BFDR) & tab$BFDR <= nominal])
  })
}

# --- measures ---------------------------------------------------------------------

# Area under the ROC curve of genes taken in order o (first = most likely
# shifted).
rocArea <- function(o, truth) {
  hit <- truth[o]
  n1 <- sum(hit)
  n0 <- length(hit) - n1
  # For each shifted gene, the unshifted genes ranked after it.
  sum(n0 - cumsum(!hit)[hit]) / (n1 * n0)
}

# True calls of the longest top list whose actual FDP is at most `level`.
trueAtActual <- function(o, truth, level = nominal) {
  hit <- truth[o]
  fdp <- cumsum(!hit) / seq_along(hit)
  k <- max(c(0L, which(fdp <= level)))
  sum(hit[seq_len(k)])
}

measures <- function(r, truth, seconds)
  c(auc = rocArea(r$order, truth), calls = length(r$called),
    trueCalls = sum(truth[r$called]),
    fdp = if (length(r$called)) mean(!truth[r$called]) else 0,
    trueAtActual = trueAtActual(r$order, truth),
    honestTrue = min(sum(truth[r$called]), trueAtActual(r$order, truth)),
    seconds = seconds)

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# Every analysis of one experiment by both methods: a named list, one entry
# per analysis and comparison, each a list of the two methods' measures.
runCase <- function(case) {
  out <- list()
  for (name in names(case$analyses)) {
    a <- case$analyses[[name]]
    mi <- elapsed(mireltaAnalysis(case$m, a))
    li <- elapsed(limmaAnalysis(case$m, a))
    k <- comparisonsOf(a)
    for (comparison in k) {
      truth <- case$truth[[comparison]]
      out[[paste(name, comparison, sep = "\r")]] <- list(
        mirelta = measures(mi$value[[comparison]], truth, mi$seconds),
        limma = measures(li$value[[comparison]], truth, li$seconds),
        share = mean(truth))
    }
  }
  out
}

settings <- list(
  list(name = "batches, 7 + 4 and 4 + 7 bladder cancer arrays", make = batchCase),
  list(name = "pairs, 6 patients (NEG arrays)", make = function(r) pairCase(6L, r)),
  list(name = "pairs, 10 patients (NEG arrays)", make = function(r) pairCase(10L, r)),
  list(name = "three groups, 3 x 5 NEG arrays", make = function(r) threeGroupCase(5L, r)))

jobs <- expand.grid(replicate = seq_len(replicates), setting = seq_along(settings))
cat(sprintf("Mirelta design benchmark: %d settings x %d replicates on %d workers\n",
            length(settings), replicates, workers))
results <- parallel::mclapply(seq_len(nrow(jobs)), function(j)
  runCase(settings[[jobs$setting[j]]]$make(jobs$replicate[j])),
  mc.cores = workers, mc.preschedule = FALSE)
failed <- vapply(results, inherits, logical(1), "try-error")
if (any(failed)) stop("a replicate failed: ", as.character(results[[which(failed)[1]]]))
cat(sprintf("replicates done after %.0f s\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))

# --- set-up time --------------------------------------------------------------------

# Both batches' arrays whole (22283 genes x 25 arrays) with
# ~ batch + group, a random half of each batch in the comparison group:
# mirelta() with 10 sweeps (its set-up, the sweeps and the summary) on one
# thread and on four (the model's native set-up runs on its threads; it
# uses every core by default) against limma's lmFit + eBayes; complete,
# and with 5% of the measurements missing (where limma fits each gene with
# missing values on its own).
timingCase <- function(missing) {
  set.seed(9)
  m <- do.call(cbind, unname(batchPools))
  batch <- factor(rep(names(batchPools), vapply(batchPools, ncol, 0L)))
  group <- factor(unlist(lapply(batchPools, function(b)
    sample(rep(c("ref", "cmp"), length.out = ncol(b))))), c("ref", "cmp"))
  if (missing > 0) m[sample(length(m), round(missing * length(m)))] <- NA
  design <- stats::model.matrix(~batch + group)
  short <- function(threads) function()
    mirelta(m, design = design, coef = "groupcmp", nIter = 10, threads = threads,
            progress = FALSE)
  list(genes = nrow(m), arrays = ncol(m), missing = missing,
       limma = bestTime(function() limma::eBayes(limma::lmFit(m, design)),
                        reps = 5, seconds = 1),
       # Of it, the data's reading and the genes' linear fits; the rest is
       # the moderated model's set-up, as for two groups, and the summary.
       linear = bestTime(function()
         Mirelta:::mireltaData(m, NULL, NULL, design = design, coef = "groupcmp"),
         reps = 5, seconds = 1),
       twoGroups = bestTime(function()
         mirelta(m, group = group, nIter = 10, threads = 1, progress = FALSE),
         reps = 5, seconds = 1),
       one = bestTime(short(1), reps = 5, seconds = 1),
       four = bestTime(short(4), reps = 5, seconds = 1))
}
timings <- lapply(c(0, 0.05), timingCase)

# --- the table --------------------------------------------------------------------

rows <- list()
row <- function(case, analysis, measure, mirelta, limma = "", target = "", pass = NA) {
  rows[[length(rows) + 1L]] <<- data.frame(
    case = case, analysis = analysis, measure = measure, mirelta = mirelta,
    limma = limma, target = target,
    result = if (is.na(pass)) "" else if (pass) "pass" else "MISS")
}
f3 <- function(v) sprintf("%.3f", v)
f1 <- function(v) sprintf("%.1f", v)

for (s in seq_along(settings)) {
  cases <- results[jobs$setting == s]
  keys <- names(cases[[1]])
  average <- function(key, method)
    Reduce(`+`, lapply(cases, function(r) r[[key]][[method]])) / length(cases)
  perKey <- lapply(stats::setNames(keys, keys), function(key)
    list(mirelta = average(key, "mirelta"), limma = average(key, "limma")))
  # The analysis with the setting's own design comes first; the targets of
  # calls and FDP apply to it (one that leaves the batch or the pairing out
  # calls genes the batch moves, or spreads the patients' effects over the
  # noise, whichever method reads it).
  own <- strsplit(keys, "\r")[[1]][1]
  for (key in keys) {
    parts <- strsplit(key, "\r")[[1]]
    analysis <- if (length(unique(vapply(strsplit(keys, "\r"), `[`, "", 2))) > 1L)
      paste0(parts[1], ": ", parts[2]) else parts[1]
    designed <- parts[1] == own
    mi <- perKey[[key]]$mirelta
    li <- perKey[[key]]$limma
    share <- mean(vapply(cases, function(r) r[[key]]$share, 0))
    gap <- vapply(cases, function(r) r[[key]]$mirelta[["auc"]] - r[[key]]$limma[["auc"]], 0)
    name <- settings[[s]]$name
    row(name, analysis, "AUC", f3(mi[["auc"]]), f3(li[["auc"]]), ">= limma - 0.002",
        mi[["auc"]] >= li[["auc"]] - 0.002)
    row(name, analysis, "  AUC, Mirelta - limma (mean +- se)",
        sprintf("%+.4f +- %.4f", mean(gap), stats::sd(gap) / sqrt(length(gap))))
    row(name, analysis, sprintf("calls at FDR 0.05 (true share %.3f)", share),
        f1(mi[["calls"]]), f1(li[["calls"]]))
    row(name, analysis, "true calls at FDR 0.05", f1(mi[["trueCalls"]]),
        f1(li[["trueCalls"]]), if (designed) ">= limma" else "",
        if (designed) mi[["trueCalls"]] >= li[["trueCalls"]] else NA)
    row(name, analysis, "actual FDP at FDR 0.05 (0 without calls)", f3(mi[["fdp"]]),
        f3(li[["fdp"]]), if (designed) "<= 0.06" else "",
        if (designed) mi[["fdp"]] <= 0.06 else NA)
    row(name, analysis, "true calls at actual FDP 0.05", f1(mi[["trueAtActual"]]),
        f1(li[["trueAtActual"]]))
    row(name, analysis, "seconds per run (in a busy worker)",
        sprintf("%.2f", mi[["seconds"]]), sprintf("%.2f", li[["seconds"]]))
  }
  # The design against the same analysis without the batch or the pairing.
  if (length(unique(vapply(strsplit(keys, "\r"), `[`, "", 1))) > 1L) {
    with <- perKey[[keys[1]]]
    without <- perKey[[keys[2]]]
    compare <- function(method)
      sprintf("%.1f / %.1f", with[[method]][["trueCalls"]], without[[method]][["honestTrue"]])
    row(settings[[s]]$name, "with the design / without it",
        "true calls at FDR 0.05 (without: at most its true calls at actual FDP 0.05)",
        compare("mirelta"), compare("limma"), "more with, FDP <= 0.06",
        with$mirelta[["fdp"]] <= 0.06 &&
          with$mirelta[["trueCalls"]] > without$mirelta[["honestTrue"]])
  }
}
for (t in timings) {
  name <- sprintf("set-up, %d genes x %d arrays, ~ batch + group%s", t$genes, t$arrays,
                  if (t$missing > 0) sprintf(", %.0f%% missing", 100 * t$missing) else "")
  row(name, "best of 5", "seconds: mirelta(nIter = 10) on 1 / 4 threads; lmFit + eBayes",
      sprintf("%.3f / %.3f", t$one, t$four), sprintf("%.3f", t$limma))
  row(name, "", "Mirelta on 1 thread over limma", sprintf("%.2fx", t$one / t$limma))
  row(name, "", "  of it the design's linear fits (reading the data included)",
      sprintf("%.3f s (%.2fx limma)", t$linear, t$linear / t$limma))
  row(name, "", "  the same data as two groups (batch left out), 1 thread",
      sprintf("%.3f s", t$twoGroups))
  row(name, "", "Mirelta on 4 threads over limma", sprintf("%.2fx", t$four / t$limma), "",
      "<= 2x", t$four / t$limma <= 2)
}

table <- do.call(rbind, rows)
header <- c(
  sprintf("Detection with designs on real arrays, %.0f%% of genes shifted by k x sd, k ~ U[0.5, 2]; mean of %d replicates.",
          100 * shiftedShare, replicates),
  "mirelta: mirelta(m, design, coef = / contrast = ) with its defaults; limma: lmFit (+ contrasts.fit) + eBayes, BH.",
  "Mirelta's calls: the longest top list of topGenes(fit, coef = ) whose Bayesian FDR is <= 0.05.")
cat("table written to", writeDetectionTable(header, table, workers, started, "power-designs.txt"),
    "\n")
