# Tests of what a user does with a fit: topGenes(), print(), summary(),
# as.data.frame() and plot().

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
# 0.2 (broken by |Diff|: d, f, a) and a gene without a probability (b).
handSetFit <- function() {
  d <- shiftedSix()
  set.seed(102)
  fit <- mirelta(d$x, d$y, nIter = 20, progress = FALSE)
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

test_that("topGenes ranks by probability, then |Diff|, puts NaN last, and BFDR is the running mean of 1 - Prob", {
  fit <- handSetFit()
  d <- shiftedSix()
  tab <- topGenes(fit, n = Inf)

  expect_identical(names(tab), c("Diff", "AveExpr", "Prob", "BFDR"))
  expect_identical(rownames(tab), c("e", "c", "d", "f", "a", "b"))
  expect_identical(tab$Prob, c(1, 0.9, 0.2, 0.2, 0.2, NaN))
  names(d$shift) <- rownames(d$x)
  expect_equal(tab$Diff, unname(d$shift[rownames(tab)]))
  expect_equal(tab$AveExpr,
               unname(rowMeans(cbind(d$x, d$y))[rownames(tab)]))
  expect_equal(tab$BFDR[1:5], cumsum(c(0, 0.1, 0.8, 0.8, 0.8)) / 1:5)
  expect_true(is.nan(tab$BFDR[6]))

  expect_identical(rownames(topGenes(fit)), rownames(tab))  # n = 10 > genes
  expect_identical(topGenes(fit, 3), tab[1:3, ])
})

test_that("topGenes with fdr lists exactly the genes with BFDR <= fdr, whatever n", {
  fit <- handSetFit()
  # BFDR down the ranking: 0, 0.05, 0.3, 0.425, 0.5, NaN.
  cases <- list(list(fdr = 0, genes = "e"),
                list(fdr = 0.04, genes = "e"),
                list(fdr = 0.35, genes = c("e", "c", "d")),
                list(fdr = 1, genes = c("e", "c", "d", "f", "a")))
  for (case in cases)
    expect_identical(rownames(topGenes(fit, n = 1, fdr = case$fdr)), case$genes,
                     info = paste("fdr =", case$fdr))

  fit$prob[] <- c(0.2, NaN, 0.9, 0.2, 0.5, 0.2)  # no gene at BFDR 0
  none <- topGenes(fit, fdr = 0)
  expect_identical(dim(none), c(0L, 4L))
  expect_identical(names(none), c("Diff", "AveExpr", "Prob", "BFDR"))
})

test_that("topGenes of a fit reports its probabilities and the comparison-minus-reference difference", {
  d <- groupData()
  fit <- groupFit()
  tab <- topGenes(fit, 60)
  expect_setequal(rownames(tab), rownames(d$expr))
  expect_identical(tab$Prob, unname(fit$prob[rownames(tab)]))
  diff <- rowMeans(d$trt) - rowMeans(d$ctl)
  names(diff) <- rownames(d$expr)
  expect_equal(tab$Diff, unname(diff[rownames(tab)]))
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
    list(list(fdr = c(0.1, 0.2)), "'fdr'"))
  for (case in bad)
    expect_error(do.call(topGenes, c(list(fit), case[[1]])), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  expect_error(topGenes(list(prob = 1)), "'fit'", fixed = TRUE)
})

# --- summary, as.data.frame, print, plot -----------------------------------------

test_that("summary measures how far each chain's probabilities are from the mean over chains", {
  fit <- groupFit(chains = 3)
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
})

test_that("as.data.frame has one row per gene in data order with the per-chain probabilities", {
  d <- groupData()
  fit <- groupFit(chains = 2)
  df <- as.data.frame(fit)
  expect_identical(dim(df), c(60L, 5L))
  expect_identical(names(df), c("prob", "diff", "AveExpr", "chain1", "chain2"))
  expect_identical(rownames(df), rownames(d$expr))
  expect_identical(df$prob, unname(fit$prob))
  expect_identical(as.matrix(df[, 4:5]), fit$chainProb)
  expect_equal(df$diff, unname(rowMeans(d$trt) - rowMeans(d$ctl)))
  expect_equal(df$AveExpr, unname(rowMeans(d$expr)))
})

test_that("print names the model, the groups and the sweeps, and flags an interrupted fit", {
  fit <- groupFit(chains = 2)
  out <- capture.output(print(fit))
  expect_true(any(grepl(fit$model, out, fixed = TRUE)))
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
})

test_that("a fit without retained sweeps still ranks, summarises and plots", {
  fit <- interruptedFit()
  expect_true(all(is.nan(fit$prob)))
  tab <- topGenes(fit, Inf)
  expect_identical(nrow(tab), 60L)
  expect_true(all(is.nan(tab$Prob)))
  # Equal (missing) probabilities: ordered by |Diff|.
  expect_false(is.unsorted(rev(abs(tab$Diff))))
  s <- summary(fit)
  expect_identical(s$above, c(`0.5` = 0L, `0.9` = 0L))
  expect_false(s$completed)
  png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off())
  expect_identical(nrow(plot(fit)), 0L)
})

test_that("plot draws into a png device and returns the labelled genes", {
  fit <- groupFit()
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 800, height = 600)
  marked <- plot(fit, n = 6)
  none <- plot(fit, n = 0, main = "no labels", col = "blue")
  grDevices::dev.off()
  on.exit(unlink(file))
  expect_gt(file.size(file), 0)
  expect_identical(marked, topGenes(fit, 6))
  expect_identical(nrow(none), 0L)
  expect_error(plot(fit, n = -1), "'n'", fixed = TRUE)
})
