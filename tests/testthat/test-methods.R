# Tests of what a user does with a fit: topGenes(), decideGenes(), print(),
# summary(), as.data.frame() and plot().

# --- fixtures -------------------------------------------------------------------

# Six genes whose comparison group is the reference shifted by known
# amounts, so that every observed difference is known exactly.
shiftedSix <- function() {
  set.seed(101)
  x <- matrix(rnorm(6 * 3, 5), 6)
  shift <- c(0.5, -3, 1, -2, 0.1, 1.5)
  rownames(x) <- c("a", "b", "c", "d", "e", "f")
  list(x = x, y = x + shift, shift = shift)
}

# A fit of the six genes whose probabilities are then set by hand: ties at
# 0.2 (broken by |logFC|: d, f, a) and a gene without a probability (b).
handSetFit <- function() {
  d <- shiftedSix()
  set.seed(102)
  fit <- mirelta(d$x, d$y, nIter = 20, model = "marginal", progress = FALSE)
  fit$prob[] <- c(0.2, NaN, 0.9, 0.2, 1, 0.2)
  fit
}

# Sixty genes in two named groups, the first eight of the comparison group
# shifted up or down by 4.
groupData <- function() {
  set.seed(103)
  ctl <- matrix(rnorm(60 * 4, 7), 60)
  trt <- matrix(rnorm(60 * 4, 7), 60)
  trt[1:8, ] <- trt[1:8, ] + c(4, -4)
  expr <- cbind(ctl, trt)
  rownames(expr) <- sprintf("p%02d", 1:60)
  list(expr = expr, ctl = ctl, trt = trt,
       group = factor(rep(c("ctl", "trt"), each = 4), levels = c("ctl", "trt")))
}

groupFit <- function(chains = 1, ...) {
  d <- groupData()
  set.seed(104)
  mirelta(d$expr, group = d$group, nIter = 300, chains = chains,
          progress = FALSE, ...)
}

# An afterChunk hook that signals an interrupt once the chain has done
# `after` sweeps, as Ctrl-C between two chunks would.
interruptAt <- function(after)
  function(sweep)
    if (sweep >= after)
      signalCondition(structure(list(message = "", call = NULL),
                                class = c("interrupt", "condition")))

# A run stopped after 10 of 300 sweeps, still inside its burn-in of 150:
# no gene has a probability.
interruptedFit <- function() {
  d <- groupData()
  old <- options(mirelta.chunkSweeps = 5, mirelta.afterChunk = interruptAt(10))
  on.exit(options(old))
  set.seed(105)
  suppressWarnings(mirelta(d$expr, group = d$group, nIter = 300,
                           progress = FALSE))
}

# --- topGenes -------------------------------------------------------------------

test_that("topGenes ranks by probability, then |logFC|, puts NaN last, and BFDR is the running mean of 1 - Prob", {
  fit <- handSetFit()
  d <- shiftedSix()
  tab <- topGenes(fit, n = Inf)

  expect_identical(names(tab), c("logFC", "AveExpr", "Prob", "BFDR"))
  expect_identical(rownames(tab), c("e", "c", "d", "f", "a", "b"))
  expect_identical(tab$Prob, c(1, 0.9, 0.2, 0.2, 0.2, NaN))
  names(d$shift) <- rownames(d$x)
  expect_equal(tab$logFC, unname(d$shift[rownames(tab)]))
  expect_equal(tab$AveExpr,
               unname(rowMeans(cbind(d$x, d$y))[rownames(tab)]))
  expect_equal(tab$BFDR[1:5], cumsum(c(0, 0.1, 0.8, 0.8, 0.8)) / 1:5)
  expect_true(is.nan(tab$BFDR[6]))

  expect_identical(rownames(topGenes(fit)), rownames(tab))  # n = 10 > genes
  expect_identical(topGenes(fit, 3), tab[1:3, ])
  expect_identical(topGenes(fit, number = 3), tab[1:3, ])
})

test_that("topGenes applies number and fdr both, as topTable does, in the order sort.by asks", {
  fit <- handSetFit()
  # Down the ranking e, c, d, f, a, b: BFDR 0, 0.05, 0.3, 0.425, 0.5, NaN;
  # |logFC| of a..f: 0.5, 3, 1, 2, 0.1, 1.5.
  cases <- list(
    list(list(fdr = 0), "e"),
    list(list(fdr = 0.04), "e"),
    list(list(fdr = 0.35), c("e", "c", "d")),
    list(list(fdr = 1), c("e", "c", "d", "f", "a")),
    list(list(n = 2, fdr = 0.35), c("e", "c")),
    list(list(number = 1, fdr = 1), "e"),
    list(list(number = Inf, sort.by = "logFC"), c("b", "d", "f", "c", "a", "e")),
    list(list(number = 2, sort.by = "logFC"), c("b", "d")),
    list(list(fdr = 0.35, sort.by = "logFC"), c("d", "c", "e")),
    list(list(number = Inf, sort.by = "none"), c("a", "b", "c", "d", "e", "f")),
    list(list(number = 2, fdr = 0.35, sort.by = "none"), c("c", "d")))
  for (case in cases)
    expect_identical(rownames(do.call(topGenes, c(list(fit), case[[1]]))), case[[2]],
                     info = deparse(case[[1]]))
  # Whatever the order, each gene keeps its own row.
  all <- topGenes(fit, Inf)
  byFC <- topGenes(fit, Inf, sort.by = "logFC")
  expect_identical(byFC, all[rownames(byFC), ])

  fit$prob[] <- c(0.2, NaN, 0.9, 0.2, 0.5, 0.2)  # no gene at BFDR 0
  none <- topGenes(fit, fdr = 0)
  expect_identical(dim(none), c(0L, 4L))
  expect_identical(names(none), c("logFC", "AveExpr", "Prob", "BFDR"))
})

test_that("topGenes of a fit reports its probabilities and the comparison-minus-reference difference", {
  d <- groupData()
  fit <- groupFit()
  tab <- topGenes(fit, 60)
  expect_setequal(rownames(tab), rownames(d$expr))
  expect_identical(tab$Prob, unname(fit$prob[rownames(tab)]))
  diff <- rowMeans(d$trt) - rowMeans(d$ctl)
  names(diff) <- rownames(d$expr)
  expect_equal(tab$logFC, unname(diff[rownames(tab)]))
  # The fixture must separate the shifted genes for the ranking to show.
  expect_setequal(rownames(tab)[1:8], sprintf("p%02d", 1:8))
})

test_that("repeated gene names stay apart in the row names", {
  fit <- handSetFit()
  fit$genes <- c("a", "a", "c", "d", "e", "e")
  expect_setequal(rownames(topGenes(fit, Inf)), c("a", "a.1", "c", "d", "e", "e.1"))
  expect_identical(rownames(as.data.frame(fit)), c("a", "a.1", "c", "d", "e", "e.1"))
})

test_that("topGenes refuses a bad n, fdr or fit, naming it", {
  fit <- handSetFit()
  bad <- list(
    list(list(n = 0), "'n'"), list(list(n = -2), "'n'"),
    list(list(n = 2.5), "'n'"), list(list(n = NA), "'n'"),
    list(list(n = "5"), "'n'"), list(list(n = c(1, 2)), "'n'"),
    list(list(fdr = -0.1), "'fdr'"), list(list(fdr = 1.5), "'fdr'"),
    list(list(fdr = NA_real_), "'fdr'"), list(list(fdr = "0.1"), "'fdr'"),
    list(list(fdr = c(0.1, 0.2)), "'fdr'"),
    list(list(number = 0), "'number'"), list(list(number = 1.5), "'number'"),
    list(list(n = 2, number = 3), "'number'"),
    list(list(sort.by = "P"), "'sort.by'"), list(list(sort.by = NA), "'sort.by'"))
  for (case in bad)
    expect_error(do.call(topGenes, c(list(fit), case[[1]])), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  expect_error(topGenes(list(prob = 1)), "'fit'", fixed = TRUE)
})

# --- summary, as.data.frame, print, plot -----------------------------------------

test_that("summary measures how far each chain's probabilities are from the mean over chains", {
  fit <- groupFit(chains = 3, cores = 1)
  s <- summary(fit)
  expect_s3_class(s, "summary.mirelta")

  meanProb <- rowMeans(fit$chainProb)
  dev <- abs(fit$chainProb - meanProb)
  # Short chains do disagree, or the numbers below would prove little.
  expect_true(all(apply(dev, 2, max) > 0))
  expect_equal(s$agreement[1:3, "largest"], apply(dev, 2, max), ignore_attr = TRUE)
  expect_equal(s$agreement[1:3, "mean"], colMeans(dev), ignore_attr = TRUE)
  expect_equal(s$agreement["all", ], c(largest = max(dev), mean = mean(dev)))

  expect_identical(s$above, c(`0.5` = sum(fit$prob > 0.5), `0.9` = sum(fit$prob > 0.9)))
  ranked <- topGenes(fit, Inf)
  expect_identical(s$bfdr, c(`10` = ranked$BFDR[10], `50` = ranked$BFDR[50]))
  expect_identical(c(s$chains, s$cores), c(3L, 1L))

  out <- capture.output(print(s))
  expect_true(any(grepl("Chain agreement", out)))
  expect_true(any(grepl("chain3", out)))

  one <- summary(groupFit())
  expect_null(one$agreement)
  expect_true(any(grepl("one chain", capture.output(print(one)))))

  # Two chains interrupted while the second had not started: the first,
  # past its burn-in or not, has no other chain to be compared with.
  d <- groupData()
  for (case in list(list(at = 200, said = "only 1 of the 2 chains"),
                    list(at = 10, said = "none of the 2 chains"))) {
    old <- options(mirelta.chunkSweeps = 5, mirelta.afterChunk = interruptAt(case$at))
    set.seed(105)
    cut <- suppressWarnings(mirelta(d$expr, group = d$group, nIter = 300, chains = 2,
                                    cores = 1, progress = FALSE))
    options(old)
    s <- suppressWarnings(summary(cut))
    expect_null(s$agreement)
    expect_output(print(s), sprintf("Chain agreement: not measured, %s retained sweeps", case$said),
                  fixed = TRUE)
  }
})

test_that("as.data.frame has topGenes' columns for every gene in data order, then the per-chain probabilities", {
  d <- groupData()
  fit <- groupFit(chains = 2)
  df <- as.data.frame(fit)
  expect_identical(names(df), c("logFC", "Shift", "CI.L", "CI.R", "LFSR", "AveExpr",
                                "Prob", "MCSE", "BFDR", "chain1", "chain2"))
  expect_identical(rownames(df), rownames(d$expr))
  expect_identical(df$Prob, unname(fit$prob))
  expect_identical(df$Shift, fit$estimates$Shift)
  expect_identical(as.matrix(df[, 10:11]), fit$chainProb)
  expect_equal(df$logFC, unname(rowMeans(d$trt) - rowMeans(d$ctl)))
  expect_equal(df$AveExpr, unname(rowMeans(d$expr)))
  top <- topGenes(fit, Inf)
  expect_identical(df[rownames(top), 1:9], top)
})

test_that("summary, as.data.frame and the coda methods refuse arguments they do not take, naming them", {
  fit <- suppressWarnings(groupFit())
  cases <- list(
    list(quote(summary(fit, cof = 1)), "summary() of a Mirelta fit does not take 'cof'"),
    list(quote(as.data.frame(fit, lfc = 1)), "as.data.frame() of a Mirelta fit does not take 'lfc'"),
    list(quote(as.data.frame(fit, NULL, FALSE, NULL, 5)),
         "as.data.frame() of a Mirelta fit does not take an unnamed argument"),
    list(quote(coda::as.mcmc.list(fit, thin = 2)), "as.mcmc.list() of a Mirelta fit does not take 'thin'"),
    list(quote(coda::as.mcmc(fit, start = 10)), "as.mcmc() of a Mirelta fit does not take 'start'"))
  for (case in cases)
    expect_identical(errorOf(case[[1]]), case[[2]], label = deparse(case[[1]]))
  # data.frame() passes stringsAsFactors on to as.data.frame().
  expect_identical(data.frame(fit), as.data.frame(fit))
})

test_that("print names the model, the groups and the sweeps, and flags an interrupted fit", {
  fit <- groupFit(chains = 2)
  out <- capture.output(print(fit))
  expect_true(any(grepl(fit$model, out, fixed = TRUE)))
  expect_true(any(grepl("60 genes", out, fixed = TRUE)))
  expect_true(any(grepl("trt (4 samples) vs reference ctl (4 samples)", out, fixed = TRUE)))
  expect_true(any(grepl("2 chains, 300 sweeps each (burn-in 150)", out, fixed = TRUE)))
  expect_true(any(grepl("status +complete$", out)))
  # The top five genes follow, by name.
  top <- rownames(topGenes(fit, 5))
  expect_true(all(vapply(top, function(g) any(startsWith(out, g)), logical(1))))

  stopped <- interruptedFit()
  expect_identical(stopped$sweeps, 10L)
  out <- capture.output(print(stopped))
  expect_true(any(grepl("10 of 300 sweeps", out, fixed = TRUE)))
  expect_true(any(grepl("INCOMPLETE", out, fixed = TRUE)))
  expect_true(any(grepl("update()", out, fixed = TRUE)))
  # Inside the burn-in there is nothing to rank: no table of NaN rows.
  expect_false(any(grepl("NaN|NA|Top", out)))
  expect_true(any(grepl("No probabilities yet", out, fixed = TRUE)))
})

test_that("the texts of a run count in words: the chains' sweeps listed, one usable gene in the singular", {
  # Two chains, serially, interrupted in the first: the second never ran.
  d <- groupData()
  old <- options(mirelta.chunkSweeps = 5, mirelta.afterChunk = interruptAt(10))
  on.exit(options(old))
  set.seed(105)
  expect_warning(cut <- mirelta(d$expr, group = d$group, nIter = 300, chains = 2, cores = 1,
                                progress = FALSE),
                 "the run was interrupted with its chains at 10 and 0 of 300 sweeps", fixed = TRUE)
  expect_true(any(grepl("2 chains, 10 and 0 of 300 sweeps (burn-in 150)",
                        capture.output(print(cut)), fixed = TRUE)))
  options(old)

  # One gene: too few to read the null from, said of one gene.
  set.seed(106)
  expect_warning(one <- mirelta(matrix(rnorm(3), 1), matrix(rnorm(3), 1), nIter = 20,
                                prior = mireltaPrior(df0 = 4, s02 = 1), progress = FALSE),
                 "with 1 usable gene the data cannot say", fixed = TRUE)
  out <- capture.output(print(suppressWarnings(summary(one))))
  expect_true(any(grepl("null      t law itself (too few genes to read its scale from the data: 1 usable gene, fewer than 100)",
                        out, fixed = TRUE)))
})

test_that("print counts in the singular and shows shares as people read them", {
  set.seed(106)
  one <- mirelta(matrix(rnorm(3), 1, dimnames = list("only", NULL)),
                 matrix(rnorm(1), 1), nIter = 20, model = "marginal", progress = FALSE)
  out <- capture.output(print(one))
  expect_true(any(grepl("model, 1 gene$", out)))
  expect_true(any(grepl("(1 sample) vs reference", out, fixed = TRUE)))
  expect_true(any(grepl("(3 samples)", out, fixed = TRUE)))
  expect_true(any(grepl("Top 1 gene by", out, fixed = TRUE)))

  # A share at either end prints as <0.001 or >0.999, exact 0 and 1 too,
  # so that a column reads alike for every gene; never in e-notation.
  fit <- handSetFit()
  fit$prob[] <- c(0.2, 0.99999, 1, 0.2, 1, 0.5)
  out <- capture.output(print(fit))
  expect_false(any(grepl("e[+-][0-9]", out)))
  rows <- out[startsWith(out, "e ") | startsWith(out, "b ")]
  expect_match(rows[1], " >0.999 +<0.001$")    # gene e (1 and BFDR 0)
  expect_match(rows[2], " >0.999 +<0.001$")    # gene b, ranked third
  expect_identical(Mirelta:::formatProb(c(0, 1e-9, 0.0123, 0.9999, 1, NaN)),
                   c("<0.001", "<0.001", "0.012", ">0.999", ">0.999", "NA"))
  bfdr <- capture.output(print(summary(fit)))
  expect_false(any(grepl("e[+-][0-9]", bfdr)))
})

test_that("a fit without retained sweeps still ranks, summarises and plots", {
  fit <- interruptedFit()
  expect_true(all(is.nan(fit$prob)))
  tab <- topGenes(fit, Inf)
  expect_identical(nrow(tab), 60L)
  expect_true(all(is.nan(tab$Prob)))
  # Equal (missing) probabilities: ordered by |logFC|.
  expect_false(is.unsorted(rev(abs(tab$logFC))))
  expect_true(all(is.na(decideGenes(fit))))
  s <- summary(fit)
  expect_identical(s$above, c(`0.5` = 0L, `0.9` = 0L))
  expect_length(s$bfdr, 0L)
  expect_output(print(s), "Bayesian FDR of the top-ranked lists: none, no gene has a probability yet")
  expect_false(s$completed)
  png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off())
  expect_identical(nrow(plot(fit)), 0L)
})

test_that("the summary's Bayesian FDRs are of top lists of genes that have a probability", {
  # Five of the six genes have one (b has none): the list of all five.
  expect_identical(summary(handSetFit())$bfdr, c(`5` = 0.5))
  # Twelve genes of which three have no measurement in a group: the nine.
  d <- groupData()
  ctl <- d$ctl[1:12, ]
  ctl[c(3, 9, 11), ] <- NA
  set.seed(106)
  fit <- suppressWarnings(mirelta(ctl, d$trt[1:12, ], nIter = 60, progress = FALSE,
                                  prior = mireltaPrior(df0 = 4, s02 = 1)))
  s <- suppressWarnings(summary(fit))
  expect_identical(names(s$bfdr), "9")
  expect_false(anyNA(s$bfdr))
})

# --- a fit with the model's estimates, gene annotation, decisions ---------------

# The six genes with estimates filled by hand as a model would give them:
# e and c both at probability 1, told apart by their log odds (c first).
estimatedFit <- function() {
  fit <- handSetFit()
  fit$prob[] <- c(0.2, NaN, 1, 0.2, 1, 0.2)
  fit$estimates <- data.frame(
    Shift = c(0.4, -2.9, 0.8, -1.9, -0.05, 1.4),
    CI.L = c(-0.1, -3.5, 0.3, -2.5, -0.6, 0.9),
    CI.R = c(0.9, -2.3, 1.3, -1.3, 0.5, 1.9),
    LFSR = c(0.3, NaN, 0.001, 0.25, 0.02, 0.3),
    MCSE = c(0.01, NaN, 0, 0.01, 0, 0.02),
    LogOdds = c(-1.4, NaN, 9.5, -1.4, 7.2, -1.38))
  fit
}

test_that("with the model's estimates the tables carry them in a fixed column order and rank ties by log odds", {
  fit <- estimatedFit()
  tab <- topGenes(fit, Inf)
  expect_identical(names(tab), c("logFC", "Shift", "CI.L", "CI.R", "LFSR",
                                 "AveExpr", "Prob", "MCSE", "BFDR"))
  # Probability first, then log odds (f above d and a), then |logFC|.
  expect_identical(rownames(tab), c("c", "e", "f", "d", "a", "b"))
  est <- fit$estimates
  expect_identical(tab$Shift, est[match(rownames(tab), letters[1:6]), "Shift"])
  expect_identical(tab$MCSE, est[match(rownames(tab), letters[1:6]), "MCSE"])
  df <- as.data.frame(fit)
  expect_identical(names(df), c(names(tab), "chain1"))
  expect_identical(df[rownames(tab), names(tab)], tab)
  # The estimates' shift sets the direction of a decision.
  expect_identical(decideGenes(fit, fdr = 0.01),
                   c(a = 0L, b = NA, c = 1L, d = 0L, e = -1L, f = 0L))
})

test_that("gene annotation from the container comes first in both tables", {
  skip_if_not_installed("Biobase")
  d <- groupData()
  annot <- data.frame(symbol = sprintf("SYM%d", 1:60), chr = rep(c("1", "X"), 30),
                      logFC = 1:60, entrez = 10000L + 1:60, row.names = rownames(d$expr))
  set <- Biobase::ExpressionSet(d$expr,
                                featureData = Biobase::AnnotatedDataFrame(annot))
  set.seed(104)
  fit <- mirelta(set, d$group, nIter = 300, progress = FALSE)
  tab <- topGenes(fit, 10)
  # A gene column named like one of the table's own is kept apart.
  expect_identical(names(tab), c("symbol", "chr", "logFC.1", "entrez", "logFC", "Shift", "CI.L",
                                 "CI.R", "LFSR", "AveExpr", "Prob", "MCSE", "BFDR"))
  expect_identical(tab$symbol, annot[rownames(tab), "symbol"])
  expect_identical(as.data.frame(fit)$symbol, annot$symbol)
  # The rest is the fit of the plain matrix.
  expect_identical(tab[-(1:4)], topGenes(groupFit(), 10))
  # print rounds the estimates, not the annotation: each top gene's row
  # shows its own ID.
  printed <- capture.output(print(fit))
  for (gene in rownames(topGenes(fit, 5)))
    expect_match(printed[startsWith(printed, paste0(gene, " "))][1],
                 sprintf("^%s +SYM[0-9]+ +[1X] +[0-9]+ +%d ", gene, annot[gene, "entrez"]),
                 info = gene)
})

test_that("decideGenes gives the sign of the shift of the genes within the Bayesian FDR, and limma's decideTests calls it", {
  fit <- handSetFit()
  # BFDR down e, c, d, f, a: 0, 0.05, 0.3, 0.425, 0.5; shifts of a..f
  # 0.5, -3, 1, -2, 0.1, 1.5; b has no probability.
  expect_identical(decideGenes(fit, fdr = 0.3),
                   c(a = 0L, b = NA, c = 1L, d = -1L, e = 1L, f = 0L))
  expect_identical(decideGenes(fit), c(a = 0L, b = NA, c = 1L, d = 0L, e = 1L, f = 0L))
  expect_identical(unname(decideGenes(fit, fdr = 1)), c(1L, NA, 1L, -1L, 1L, 1L))
  expect_error(decideGenes(fit, fdr = NULL), "'fdr'", fixed = TRUE)
  expect_error(decideGenes(fit, fdr = 2), "'fdr'", fixed = TRUE)

  skip_if_not_installed("limma")
  res <- limma::decideTests(fit, fdr = 0.3)
  expect_s4_class(res, "TestResults")
  expect_identical(colnames(res), "d$y-d$x")
  expect_identical(as.vector(res), unname(decideGenes(fit, fdr = 0.3)))
  expect_identical(rownames(res), letters[1:6])
  counts <- summary(res)
  expect_identical(as.vector(counts), c(1, 2, 2))
  # limma's own labels, as its decideTests() gives them.
  expect_identical(rownames(counts), c("Down", "NotSig", "Up"))

  # One comparison ranked in one list is the comparison on its own: ties
  # broken by |logFC| (d before a), and a Bayesian FDR of the spike's own
  # probabilities, which keep their digits where Prob rounds to 1.
  estimated <- estimatedFit()
  estimated$estimates$NullProb <- c(0.8, NaN, 1e-20, 0.8, 1e-18, 0.8)
  for (case in list(list(fit, 0.3), list(estimated, 0), list(estimated, 0.05)))
    expect_identical(limma::decideTests(case[[1]], p.value = case[[2]], method = "global"),
                     limma::decideTests(case[[1]], p.value = case[[2]]))
})

# --- plots ----------------------------------------------------------------------

test_that("plot draws a volcano or an MA plot, returns the labelled genes, and main and sub are the caller's", {
  fit <- groupFit(model = "marginal")
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 800, height = 600)
  marked <- plot(fit, n = 6)
  ma <- plot(fit, n = 4, type = "ma")
  none <- plot(fit, n = 0, main = "no labels", col = "blue")
  grDevices::dev.off()
  on.exit(unlink(file))
  expect_gt(file.size(file), 0)
  expect_identical(structure(marked, drawn = NULL), topGenes(fit, 6))
  expect_identical(structure(ma, drawn = NULL), topGenes(fit, 4))
  expect_identical(nrow(none), 0L)

  texts <- drawnTexts(plot(fit, n = 3))
  expect_true(all(rownames(topGenes(fit, 3)) %in% texts))
  expect_true(any(grepl("red: 4 up, blue: 4 down in trt at a Bayesian FDR of 0.05; top 3 labelled",
                        texts, fixed = TRUE)))
  expect_true(any(grepl("-log10(1 - posterior probability", texts, fixed = TRUE)))
  texts <- drawnTexts(plot(fit, n = 0))
  expect_false(any(grepl("top 0|labelled", texts)))
  texts <- drawnTexts(plot(fit, n = 2, main = "Mine", sub = ""))
  expect_true("Mine" %in% texts)
  expect_false(any(grepl("Mirelta|red|dashed", texts)))
  texts <- drawnTexts(plot(fit, type = "ma", sub = "my sub"))
  expect_true(all(c("my sub", "AveExpr: mean expression over both groups") %in% texts))
  # With the model's log odds the volcano shows them.
  texts <- drawnTexts(plot(estimatedFit(), n = 2))
  expect_true("Posterior log odds of a shift" %in% texts)
  expect_true(any(grepl("logFC: mean of d$y minus mean of d$x", texts, fixed = TRUE)))

  expect_error(plot(fit, n = -1), "'n'", fixed = TRUE)
  expect_error(plot(fit, type = "mds"), "'type'", fixed = TRUE)
})

test_that("top labels cross no other label, leader line or labelled point, even where the points crowd", {
  boxesMeet <- function(a, b) a[1] < b[2] && a[2] > b[1] && a[3] < b[4] && a[4] > b[3]
  grDevices::png(tempfile(fileext = ".png"))  # the default size
  on.exit(grDevices::dev.off())
  set.seed(107)
  # Twenty top genes piled into a band near the top, as probabilities of 1
  # give, with long and short names.
  x <- c(runif(20, -3, 3), rnorm(200))
  y <- c(3.2 + runif(20, 0, 0.05), runif(200, 0, 1))
  plot(x, y)
  labels <- c(sprintf("AFFX-HUMISGF3A/M97935_%d_at", 1:10), sprintf("g%d", 1:10))
  got <- Mirelta:::placeLabels(x[1:20], y[1:20], labels, cex = 0.7, col = "red")
  # The most important labels first; one that finds no free place is left
  # out rather than drawn over another.
  expect_true(all(got$placed[1:3]))
  expect_gte(sum(got$placed), 10)
  b <- got$boxes
  for (i in seq_len(nrow(b))) for (j in seq_len(i - 1))
    expect_false(boxesMeet(b[i, ], b[j, ]), info = paste("labels", i, j))
  seg <- got$leaders
  expect_identical(nrow(seg), nrow(b))
  expect_gt(sum(!is.na(seg[, 1])), 0)  # some labels had to move away
  for (i in which(!is.na(seg[, 1]))) {
    for (j in seq_len(nrow(b))[-i])
      expect_false(Mirelta:::segmentHitsBox(seg[i, ], b[j, ]), info = paste("leader", i, "label", j))
    for (j in setdiff(which(!is.na(seg[, 1])), i))
      expect_false(Mirelta:::segmentsCross(seg[i, ], seg[j, ]), info = paste("leaders", i, j))
  }
  # The crossing tests themselves.
  expect_true(Mirelta:::segmentsCross(c(0, 0, 1, 1), c(0, 1, 1, 0)))
  expect_false(Mirelta:::segmentsCross(c(0, 0, 1, 1), c(0, 1, 0.4, 0.6)))
  expect_true(Mirelta:::segmentHitsBox(c(-1, 0.5, 2, 0.5), c(0, 1, 0, 1)))
  expect_false(Mirelta:::segmentHitsBox(c(-1, 2, 2, 1.5), c(0, 1, 0, 1)))
})
