# Speed and memory of the sampler, measured in one run and printed as one
# table: time per gene-sweep of the native entry .C("Gibbs"), of mirelta()
# and of the plain-R reference sampler of the tests, on simulated data and on
# the leukaemia data of the ALL package; the speed-ups; and the peak memory
# of mirelta() for a short and a long run, each in a child process; and how
# well each effect model finds shifted genes, against limma's moderated t.
# For the default model (moderated, on the native streams): its sampling per
# gene-sweep against the floor of its own draws, the scaling in threads and
# the growth in samples and in genes (bench/moderated.R), the whole default
# run on the leukaemia data against limma's fit, and its memory in sweeps
# and in genes.
#
# The default run at scale against limma (bench/scale.R): ALL on 1, 4 and
# every thread, 1e5 and 1e6 genes, 60 000 genes of 500 + 500 samples, with
# time and memory as ratios measured in this one run.
#
# Run from the top of the checkout: make bench. BENCH_QUICK=1 runs only the
# default model's rows, on smaller sets and fewer repeats (a few minutes).

suppressPackageStartupMessages(library(Mirelta))
source(file.path("tests", "testthat", "helper-reference.R"))
source(file.path("bench", "timing.R"))
source(file.path("bench", "moderated.R"))
source(file.path("bench", "scale.R"))
quick <- nzchar(Sys.getenv("BENCH_QUICK")) && Sys.getenv("BENCH_QUICK") != "0"

# --- measuring ----------------------------------------------------------------


# The native entry on the numbers that mirelta() is given.
gibbsRun <- function(x, y, nIter, burnIn, prior, start) {
  .C("Gibbs",
     nGen = nrow(x), nX = ncol(x), nY = ncol(y), nIter = as.integer(nIter),
     w = rep(1, nrow(x)), X = as.double(x), Y = as.double(y),
     alfa = as.double(start$alfa), beta = as.double(start$beta),
     sgmAlfa = as.double(start$sgmAlfa), aSgm = prior$aSgm, bSgm = prior$bSgm,
     rho = as.double(start$rho), muPi = prior$muPi, phiPi = prior$phiPi,
     kRho = prior$kRho, reservedA = 0, burnIn = as.double(burnIn),
     reservedB = 0, probAlfa = double(nrow(x)), PACKAGE = "Mirelta")$probAlfa
}

# Simulated measurements: a tenth of the genes shifted, gene variances from
# an inverse gamma law.
simulate <- function(nGen, nX, nY, seed) {
  set.seed(seed)
  sd <- sqrt(1 / rgamma(nGen, 4, 1))
  base <- rnorm(nGen, 8, 2)
  shift <- ifelse(seq_len(nGen) %% 10 == 0, rnorm(nGen, 0, 3) * sd, 0)
  list(x = matrix(rnorm(nGen * nX, base, sd), nGen),
       y = matrix(rnorm(nGen * nY, base + shift, sd), nGen))
}

# B-cell samples of ALL, BCR/ABL against NEG (the reference), every probe.
leukaemia <- function() {
  suppressPackageStartupMessages(library(ALL))
  env <- new.env()
  utils::data("ALL", package = "ALL", envir = env)
  all <- env$ALL
  bcell <- grepl("^B", as.character(all$BT))
  mol <- as.character(all$mol.biol)
  e <- Biobase::exprs(all)
  list(x = e[, bcell & mol == "NEG"], y = e[, bcell & mol == "BCR/ABL"])
}

usPer <- function(seconds, geneSweeps) 1e6 * seconds / geneSweeps

# Timings of one data set. The three samplers run the same model on the same
# constants: the prior and start values that mirelta() sets from the data.
speedCase <- function(d, sweeps, gibbsSweeps, refGenes, refSweeps) {
  nGen <- nrow(d$x)
  set.seed(1)
  probe <- mirelta(d$x, d$y, nIter = 1, burnIn = 0, model = "pointwise",
                   progress = FALSE)
  prior <- probe$prior
  start <- probe$start
  fit <- function(model, nIter)
    mirelta(d$x, d$y, nIter = nIter, burnIn = nIter %/% 2, prior = prior,
            start = start, model = model, chains = 1, progress = FALSE)

  # The same shares from the same seed, or the timings compare different work.
  set.seed(2)
  native <- gibbsRun(d$x, d$y, gibbsSweeps, gibbsSweeps %/% 2, prior, start)
  set.seed(2)
  same <- identical(unname(fit("pointwise", gibbsSweeps)$prob), native)

  rs <- seq_len(refGenes)
  ref <- function()
    referenceGibbs(refGenes, ncol(d$x), ncol(d$y), refSweeps, rep(1, refGenes),
                   d$x[rs, , drop = FALSE], d$y[rs, , drop = FALSE],
                   start$alfa[rs], start$beta[rs], start$sgmAlfa, prior$aSgm,
                   prior$bSgm, start$rho, prior$muPi, prior$phiPi,
                   # kRho scaled to the genes the reference runs on
                   prior$kRho * refGenes / nGen, refSweeps %/% 2)

  set.seed(3)
  list(
    genes = nGen, samples = c(ncol(d$x), ncol(d$y)), same = same,
    gibbs = usPer(bestTime(function()
      gibbsRun(d$x, d$y, gibbsSweeps, gibbsSweeps %/% 2, prior, start)),
      nGen * gibbsSweeps),
    pointwise = usPer(bestTime(function() fit("pointwise", sweeps)), nGen * sweeps),
    marginal = usPer(bestTime(function() fit("marginal", sweeps)), nGen * sweeps),
    reference = usPer(bestTime(ref), refGenes * refSweeps),
    sweeps = sweeps, gibbsSweeps = gibbsSweeps, refGenes = refGenes,
    refSweeps = refSweeps)
}

# Peak memory of a fresh R process that runs mirelta() with its defaults but
# one thread on simulated data of nGen genes for nIter sweeps, in kB: the
# resident high-water mark (VmHWM) of the run, the resident size it started
# from, and the most R's heap held during the run (gc()'s "max used").
# A run of nIter sweeps on 100 genes first loads what mirelta() loads (a
# run of a few sweeps keeps too short a trace for coda's effective size
# and leaves coda unloaded); then the high-water mark is reset
# (clear_refs), so that the peak is the run's and not the loading's.
# The process starts with a small vector heap (R_VSIZE=4M). R collects
# garbage when the heap reaches a trigger that starts at 64 MB, so with the
# default a run that holds less than that peaks at about the trigger,
# whatever it keeps; from a small start the trigger, and with it the
# garbage at the peak, follows what the run holds. One thread, because a
# team of threads adds no memory but, on a busy machine, much time.
peakMemory <- function(nGen, nIter) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(Mirelta))",
    "args <- as.integer(commandArgs(TRUE))",
    "set.seed(1)",
    "n <- args[1]",
    "x <- matrix(rnorm(n * 5, 8), n)",
    "y <- matrix(rnorm(n * 5, 8 + (seq_len(n) %% 10 == 0)), n)",
    "invisible(mirelta(x[1:100, ], y[1:100, ], nIter = args[2], progress = FALSE, threads = 1))",
    "kB <- function(field) as.numeric(sub(paste0('^', field, ':[[:space:]]*([0-9]+) kB$'), '\\\\1',",
    "  grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)))",
    "invisible(gc(reset = TRUE))",
    "writeLines('5', '/proc/self/clear_refs')",
    "before <- kB('VmRSS')",
    "fit <- mirelta(x, y, nIter = args[2], progress = FALSE, threads = 1)",
    "stopifnot(fit$completed)",
    "cat(kB('VmHWM'), before, sum(gc()[, 6]) * 1024, '\\n')"),
    script)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--no-save", "--no-restore", script, nGen, nIter), stdout = TRUE,
                 env = "R_VSIZE=4M")
  v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
  c(rss = v[1], start = v[2], own = v[1] - v[2], heap = v[3])
}

# The run of median own peak among `runs` runs of peakMemory(nGen, nIter).
# The same run does not always peak at the same height: mirelta() sizes its
# chunks of sweeps by the clock, and with them the times R collects
# garbage, which at 200 000 genes moves the peak by some 15 MB from one run
# to the next.
medianPeak <- function(nGen, nIter, runs = 3L) {
  v <- vapply(seq_len(runs), function(r) peakMemory(nGen, nIter), numeric(4))
  v[, order(v["own", ])[(runs + 1L) %/% 2L]]
}

# --- finding shifted genes ---------------------------------------------------

# Area under the ROC curve of a score for the truly shifted genes (ties
# count one half).
rocArea <- function(score, truth) {
  r <- rank(score)
  n1 <- sum(truth)
  n0 <- sum(!truth)
  (sum(r[truth]) - n1 * (n1 + 1) / 2) / (n1 * n0)
}

# limma's moderated t for the comparison group against the reference.
moderatedT <- function(x, y) {
  suppressPackageStartupMessages(library(limma))
  group <- factor(rep(c("ref", "cmp"), c(ncol(x), ncol(y))), c("ref", "cmp"))
  fit <- limma::eBayes(limma::lmFit(cbind(x, y), stats::model.matrix(~group)))
  fit$t[, 2]
}

# Simulated genes of which a tenth are shifted by `effect` standard
# deviations (either way); the ROC areas of both models and of limma.
detectionCase <- function(effect, nGen = 1000, n = 5, nIter = 3000, seed = 20) {
  set.seed(seed)
  sd <- sqrt(1 / rgamma(nGen, 4, 0.4))
  base <- rnorm(nGen, 8, 2)
  shifted <- seq_len(nGen) %% 10 == 0
  sign <- sample(c(-1, 1), nGen, replace = TRUE)
  x <- matrix(rnorm(nGen * n, base, sd), nGen)
  y <- matrix(rnorm(nGen * n, base + shifted * sign * effect * sd, sd), nGen)
  area <- function(model)
    rocArea(mirelta(x, y, nIter = nIter, model = model, progress = FALSE)$prob,
            shifted)
  c(pointwise = area("pointwise"), marginal = area("marginal"),
    limma = rocArea(abs(moderatedT(x, y)), shifted))
}

# Top 100 of the default model on the leukaemia data against limma's.
leukaemiaOverlap <- function(d, nIter = 5000) {
  fit <- mirelta(d$x, d$y, nIter = nIter, progress = FALSE)
  t <- moderatedT(d$x, d$y)
  top <- function(score) names(sort(score, decreasing = TRUE))[1:100]
  length(intersect(top(fit$prob), top(abs(t))))
}

# --- running --------------------------------------------------------------------

loadAverage <- function() scan("/proc/loadavg", what = "", n = 3, quiet = TRUE)
cat(sprintf("Mirelta benchmarks%s: one chain, progress off.\nLoad average at the start: %s\n",
            if (quick) " (quick)" else "", paste(loadAverage(), collapse = " ")))
# The cores this process may run on (its affinity mask and cgroup quota),
# which detectCores() does not see: what mirelta() runs on by default.
cores <- Mirelta:::availableCores()
suppressPackageStartupMessages(library(limma))

simData <- simulate(2000, 5, 5, seed = 10)
leukData <- leukaemia()
if (!quick) {
  sim <- speedCase(simData, sweeps = 200, gibbsSweeps = 200, refGenes = 200,
                   refSweeps = 10)
  leuk <- speedCase(leukData, sweeps = 100, gibbsSweeps = 10, refGenes = 100,
                    refSweeps = 3)
  effects <- c(1, 1.5, 2, 3)
  detection <- lapply(effects, detectionCase)
  overlap <- leukaemiaOverlap(leukData)
}

speedRounds <- if (quick) 1L else 3L
defaultSpeed <- list(simulated = speedOfDefault(simData$x, simData$y, speedRounds),
                     leukaemia = speedOfDefault(leukData$x, leukData$y, speedRounds))
if (!quick) {
  curve <- threadCurve(leukData$x, leukData$y, unique(c(1L, 2L, 4L, 8L, cores)))
  bySamples <- growth(lapply(c(5, 20, 100), function(n) c(genes = 2000, n = n)))
  byGenes <- growth(lapply(c(1000, 10000, 50000), function(g) c(genes = g, n = 5)))
}

# The scale cases: sizes and repeats (quick: a tenth of the genes, a fifth
# of the samples).
scaleGenes <- if (quick) c(1e4, 1e5) else c(1e5, 1e6)
wide <- if (quick) c(genes = 20000, n = 100) else c(genes = 60000, n = 500)
wideThreads <- min(5L, cores)
rounds <- if (quick) 3L else 5L
atScale <- allAtScale(leukData, cores, rounds)
byGenesAtScale <- genesAtScale(scaleGenes, 5, 1L, if (quick) 1L else 3L)
wideData <- simulate(wide[["genes"]], wide[["n"]], wide[["n"]], seed = 10)
wideTimes <- interleaved(list(limma = function() limmaFit(wideData$x, wideData$y),
                              mirelta = defaultRun(wideData$x, wideData$y, wideThreads)),
                         if (quick) 1L else 3L)$times
rm(wideData)
invisible(gc(verbose = FALSE))
widePeak <- peakAgainstLimma(wide[["genes"]], wide[["n"]], wideThreads)
perGeneSizes <- if (quick) c(25000, 50000) else c(100000, 200000)
perGene <- lapply(perGeneSizes, peakPerGene, runs = if (quick) 1L else 3L)

memGenes <- 10000
memShort <- medianPeak(memGenes, 200, runs = if (quick) 1L else 3L)
memLong <- medianPeak(memGenes, 20000, runs = if (quick) 1L else 3L)

# --- the table --------------------------------------------------------------------

rows <- list()
row <- function(case, measure, value, target = "", pass = NA) {
  rows[[length(rows) + 1]] <<- data.frame(
    case = case, measure = measure, measured = value, target = target,
    result = if (is.na(pass)) "" else if (pass) "pass" else "MISS")
}
us <- function(v) paste(formatC(v, digits = 4, format = "fg", flag = "#"), "us")
times <- function(v) sprintf("%.1fx", v)

if (!quick) {
for (case in list(list("simulated", sim, 12), list("leukaemia", leuk, 7))) {
  name <- sprintf("%s %dx(%d+%d)", case[[1]], case[[2]]$genes,
                  case[[2]]$samples[1], case[[2]]$samples[2])
  r <- case[[2]]
  row(name, sprintf(".C(\"Gibbs\") per gene-sweep (%d sweeps)", r$gibbsSweeps),
      us(r$gibbs))
  row(name, sprintf("mirelta() pointwise per gene-sweep (%d sweeps)", r$sweeps),
      us(r$pointwise))
  row(name, sprintf("mirelta() marginal per gene-sweep (%d sweeps)", r$sweeps),
      us(r$marginal))
  row(name, sprintf("reference per gene-sweep (%d genes, %d sweeps)",
                    r$refGenes, r$refSweeps), us(r$reference))
  row(name, "pointwise shares identical to .C(\"Gibbs\")",
      if (r$same) "yes" else "no", "yes", r$same)
  row(name, "speed-up, mirelta() pointwise over .C(\"Gibbs\")",
      times(r$gibbs / r$pointwise), paste0(">= ", case[[3]], "x"),
      r$gibbs / r$pointwise >= case[[3]])
  row(name, "speed-up, mirelta() marginal over .C(\"Gibbs\")",
      times(r$gibbs / r$marginal))
  row(name, "speed-up, mirelta() pointwise over reference",
      times(r$reference / r$pointwise), ">= 150x", r$reference / r$pointwise >= 150)
}
for (case in list(list("simulated", sim), list("leukaemia", leuk))) {
  name <- sprintf("%s %dx(%d+%d)", case[[1]], case[[2]]$genes,
                  case[[2]]$samples[1], case[[2]]$samples[2])
  extra <- case[[2]]$marginal / case[[2]]$pointwise - 1
  row(name, "marginal time per gene-sweep over pointwise", sprintf("%+.1f%%", 100 * extra),
      "<= +5%", extra <= 0.05)
}
for (k in seq_along(effects)) {
  a <- detection[[k]]
  name <- sprintf("simulated 1000x(5+5), %g sd", effects[k])
  row(name, "ROC area: pointwise / marginal / limma",
      sprintf("%.3f / %.3f / %.3f", a[["pointwise"]], a[["marginal"]], a[["limma"]]))
  ratio <- a[["marginal"]] / a[["limma"]]
  row(name, "ROC area, marginal over limma", sprintf("%.3f", ratio), ">= 0.95",
      ratio >= 0.95)
}
row(sprintf("leukaemia %dx(%d+%d)", leuk$genes, leuk$samples[1], leuk$samples[2]),
    "top 100 of the default model shared with limma's top 100", sprintf("%d", overlap),
    ">= 80", overlap >= 80)
}
# The default model.
ns <- function(v) sprintf("%.1f ns", v)
caseName <- function(what, genes, nx, ny) sprintf("%s %dx(%d+%d)", what, genes, nx, ny)
for (what in names(defaultSpeed)) {
  r <- defaultSpeed[[what]]
  name <- caseName(what, r$genes, r$samples[1], r$samples[2])
  row(name, sprintf("default model, sampling per gene-sweep, 1 thread (engine chunks of %d sweeps, %d components)",
                    r$sweeps, r$components), ns(r$ns))
  row(name, "  burn-in sweeps only / retained sweeps only", sprintf("%s / %s", ns(r$burnIn), ns(r$retained)))
  row(name, sprintf("floor of the draws: native uniform per gene %.1f ns + %d gammas per sweep %.0f ns",
                    r$floor$uniform, r$components, r$floor$gammas), ns(r$floor$ns))
  row(name, "  taken off each draw: the entry's fresh vector (numeric() alone)", ns(r$floor$vector))
  row(name, "default model sampling over the floor of its draws", times(r$ratio), "<= 1.3x",
      r$ratio <= 1.3)
  row(name, "vectorised floor: the draws and one pass over the table (total weight vs spike)",
      ns(r$table), "<= 3.35 ns", r$table <= 3.35)
  row(name, "default model sampling over the vectorised floor", times(r$tableRatio), "<= 1.3x",
      r$tableRatio <= 1.3)
}
leukName <- caseName("leukaemia", nrow(leukData$x), ncol(leukData$x), ncol(leukData$y))
if (!quick) {
  for (k in seq_len(nrow(curve)))
    row(leukName, sprintf("sampling per gene-sweep on %d thread%s (speed-up)", curve$threads[k],
                          if (curve$threads[k] == 1) "" else "s"),
        sprintf("%s (%s)", ns(curve$ns[k]), times(curve$speedup[k])))
  for (g in bySamples)
    row(caseName("simulated", g$genes, g$n, g$n),
        sprintf("sampling per gene-sweep, 1 thread (%d components)", g$components), ns(g$ns))
  flat <- bySamples[[3]]$ns / bySamples[[1]]$ns
  row(sprintf("simulated %dx(n+n)", bySamples[[1]]$genes),
      "sampling per gene-sweep, 100+100 over 5+5", times(flat), "<= 1.2x", flat <= 1.2)
  for (g in byGenes)
    row(caseName("simulated", g$genes, g$n, g$n),
        sprintf("sampling per gene-sweep, 1 thread (%d components)", g$components), ns(g$ns))
  row("simulated n x(5+5)", sprintf("sampling per gene-sweep, %d over %d genes",
                                    byGenes[[3]]$genes, byGenes[[1]]$genes),
      times(byGenes[[3]]$ns / byGenes[[1]]$ns))
}

# The default run at scale, against limma in the same rounds.
secs <- function(v) if (v < 1) sprintf("%.3f s", v) else sprintf("%.2f s", v)
sweepsOf <- function(s) paste(s, collapse = "/")
at <- atScale$times
one <- at[["t1"]]
limmaAll <- at[["limma"]]
row(leukName, "limma lmFit + eBayes (median of interleaved rounds)", secs(limmaAll))
for (t in atScale$counts) {
  mine <- at[[paste0("t", t)]]
  target <- if (t == 1L) "<= 4x limma" else ""
  row(leukName, sprintf("mirelta(x, y) with defaults, %d thread%s (%s sweeps): time, over limma",
                        t, if (t == 1L) "" else "s", sweepsOf(atScale$sweeps[[paste0("t", t)]])),
      sprintf("%s, %s", secs(mine), times(mine / limmaAll)), target,
      if (t == 1L) mine / limmaAll <= 4 else NA)
}
if (4L %in% atScale$counts)
  row(leukName, "mirelta(x, y), 4 threads: speed-up over 1", times(one / at[["t4"]]),
      ">= 2.4x", one / at[["t4"]] >= 2.4)
row(leukName, sprintf("mirelta(x, y), %d threads: speed-up over 1", cores),
    times(one / at[[paste0("t", cores)]]), ">= 10x", one / at[[paste0("t", cores)]] >= 10)
row(leukName, "mirelta(x, y) with defaults, 1 thread", secs(one), "<= 10 s", one <= 10)
row(leukName, sprintf("mirelta(x, y) with defaults, %d threads", cores),
    secs(at[[paste0("t", cores)]]), "<= 2 s", at[[paste0("t", cores)]] <= 2)
row(leukName, "mirelta(x, y, nIter = 10), 1 thread: set-up and summary",
    sprintf("%s, %s", secs(at[["short"]]), times(at[["short"]] / limmaAll)))
row(leukName, sprintf("mirelta() per gene-sweep, 1 thread (default run minus 10-sweep run)"),
    ns(1e9 * (one - at[["short"]]) / ((atScale$sweeps$t1 - 10) * atScale$genes)))
for (g in byGenesAtScale) {
  name <- caseName("simulated", g$genes, g$n, g$n)
  row(name, "limma lmFit + eBayes", secs(g$times[["limma"]]))
  row(name, sprintf("mirelta(x, y) with defaults, %d thread (%s sweeps): time, over limma",
                    g$threads, sweepsOf(g$sweeps)),
      sprintf("%s, %s", secs(g$times[["mirelta"]]),
              times(g$times[["mirelta"]] / g$times[["limma"]])))
}
linear <- byGenesAtScale[[2]]$times[["mirelta"]] / byGenesAtScale[[1]]$times[["mirelta"]]
genesRatio <- byGenesAtScale[[2]]$genes / byGenesAtScale[[1]]$genes
row(sprintf("simulated %s genes x(5+5)", paste(format(scaleGenes, scientific = TRUE), collapse = " / ")),
    sprintf("mirelta() time, %gx the genes, 1 thread", genesRatio), times(linear),
    sprintf("<= %gx", 1.1 * genesRatio), linear <= 1.1 * genesRatio)
wideName <- caseName("simulated", wide[["genes"]], wide[["n"]], wide[["n"]])
wideRatio <- wideTimes[["mirelta"]] / wideTimes[["limma"]]
row(wideName, sprintf("mirelta(x, y) with defaults, %d threads / limma: time", wideThreads),
    sprintf("%s / %s, %s", secs(wideTimes[["mirelta"]]), secs(wideTimes[["limma"]]),
            times(wideRatio)), "<= 1x", wideRatio <= 1)
mb <- function(kB) sprintf("%.1f MB", kB / 1024)
memRatio <- widePeak$mirelta[["own"]] / widePeak$limma[["own"]]
row(wideName, sprintf("peak RSS beyond the data (%s), mirelta / limma", mb(widePeak$dataKB)),
    sprintf("%s / %s, %s", mb(widePeak$mirelta[["own"]]), mb(widePeak$limma[["own"]]),
            times(memRatio)), "<= 1x", memRatio <= 1)
for (k in seq_along(perGene)) {
  p <- perGene[[k]]
  last <- k == length(perGene)
  row(caseName("simulated", p[["genes"]], 5, 5),
      "mirelta() defaults, 1 thread: peak RSS beyond the data, per gene (R's heap: most held beyond the start)",
      sprintf("%.3f kB (%.3f kB)", p[["perGene"]], p[["heap"]] / p[["genes"]]),
      if (last) "<= 0.5 kB" else "", if (last) p[["perGene"]] <= 0.5 else NA)
}
slope <- (perGene[[2]][["own"]] - perGene[[1]][["own"]]) /
  (perGene[[2]][["genes"]] - perGene[[1]][["genes"]])
row(sprintf("simulated %s x(5+5)", paste(perGeneSizes, collapse = "/")),
    "  peak RSS beyond the data per further gene", sprintf("%.3f kB", slope))

memName <- sprintf("simulated %dx(5+5)", memGenes)
row(memName, "peak RSS of mirelta(), 1 thread, 200 sweeps (of it above R at the start)",
    sprintf("%s (%s)", mb(memShort[["rss"]]), mb(memShort[["own"]])))
row(memName, "peak RSS of mirelta(), 1 thread, 20000 sweeps (of it above R at the start)",
    sprintf("%s (%s)", mb(memLong[["rss"]]), mb(memLong[["own"]])))
memGrowth <- memLong[["rss"]] / memShort[["rss"]] - 1
row(memName, "peak RSS, 20000 over 200 sweeps", sprintf("%+.1f%%", 100 * memGrowth),
    "within 10%", abs(memGrowth) <= 0.10)
ownGrowth <- memLong[["own"]] / memShort[["own"]] - 1
row(memName, "  the same, of the run's own part (above R at the start)",
    sprintf("%+.1f%%", 100 * ownGrowth))

table <- do.call(rbind, rows)
cells <- rbind(names(table), as.matrix(table))
widths <- apply(cells, 2, function(col) max(nchar(col)))
lines <- apply(cells, 1, function(r)
  sub(" +$", "", paste(sprintf("%-*s", widths, r), collapse = "  ")))
cat("\n", lines[1], "\n", strrep("-", nchar(lines[1])), "\n",
    paste(lines[-1], collapse = "\n"), "\n", sep = "")
cat(sprintf("\nLoad average at the end: %s (%d cores)\n", paste(loadAverage(), collapse = " "), cores))
cat(sprintf("\n%d of %d targets met\n", sum(table$result == "pass"),
            sum(table$result != "")))
