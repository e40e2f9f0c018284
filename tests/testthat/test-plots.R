# Tests of what the plots show beyond their layout: the called genes in
# colour, labels from the gene annotation, limma's highlight =, and which
# difference is drawn.

# Sixty genes in two groups of four, the first eight shifted by 4 in the
# comparison group, up and down in turn; row names p01, p02, ...
plotData <- function() {
  set.seed(103)
  expr <- matrix(rnorm(60 * 8, 7), 60)
  expr[1:8, 5:8] <- expr[1:8, 5:8] + c(4, -4)
  dimnames(expr) <- list(sprintf("p%02d", 1:60), sprintf("s%d", 1:8))
  list(expr = expr, group = factor(rep(c("ctl", "trt"), each = 4)))
}

plotFit <- function(...) {
  d <- plotData()
  set.seed(104)
  mirelta(d$expr, group = d$group, nIter = 300, progress = FALSE, ...)
}

test_that("plot colours the genes decideGenes calls, up and down apart, each point with its own gene", {
  fit <- plotFit()
  grDevices::pdf(NULL)
  for (fdr in c(0.05, 0.3)) {
    drawn <- attr(plot(fit, n = 3, fdr = fdr), "drawn")
    expect_identical(drawn$status, unname(decideGenes(fit, fdr)), info = fdr)
    # One colour per call, three apart: red for up, blue for down, grey.
    colours <- tapply(drawn$col, drawn$status, unique)
    expect_identical(c(lengths(colours)), c(`-1` = 1L, `0` = 1L, `1` = 1L), info = fdr)
    rgb <- grDevices::col2rgb(unlist(colours))
    expect_gt(rgb["red", "1"], rgb["blue", "1"])
    expect_gt(rgb["blue", "-1"], rgb["red", "-1"])
    expect_identical(unname(rgb[, "0"]), rep(rgb["red", "0"], 3))
  }
  grDevices::dev.off()
  expect_identical(drawn$status[1:8], rep(c(1L, -1L), 4))
  # What the scatter drew: each point in the colour of the gene at its
  # place, the called genes last (over the others).
  for (type in c("volcano", "ma")) {
    points <- drawnScatter(drawn <- attr(plot(fit, type = type), "drawn"))
    expect_identical(nrow(points), 60L)
    gene <- match(paste(points$x, points$y), paste(drawn$x, drawn$y))
    expect_false(anyNA(gene))
    expect_identical(points$col, drawn$col[gene], info = type)
    called <- which(drawn$status != 0)
    expect_gt(length(called), 0)
    expect_identical(sort(gene[seq.int(61 - length(called), 60)]), called, info = type)
  }
  # A colour per gene of the caller's stays with its gene.
  mine <- rep_len(c("black", "orange", "purple"), 60)
  points <- drawnScatter(drawn <- attr(plot(fit, col = mine), "drawn"))
  expect_identical(drawn$col, mine)
  expect_identical(points$col, mine[match(paste(points$x, points$y), paste(drawn$x, drawn$y))])
})

test_that("plot with lfc calls and marks the genes decideGenes and topGenes give with it", {
  fit <- plotFit()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plain <- attr(plot(fit, n = 5), "drawn")
  expect_silent(marked <- plot(fit, n = 5, lfc = 3.5))
  drawn <- attr(marked, "drawn")
  expect_identical(drawn$status, unname(decideGenes(fit, lfc = 3.5)))
  # The threshold must cut calls for the comparison to show anything.
  expect_lt(sum(drawn$status != 0), sum(plain$status != 0))
  expect_identical(`attr<-`(marked, "drawn", NULL), topGenes(fit, 5, lfc = 3.5))
  expect_identical(drawn[c("x", "y")], plain[c("x", "y")])
  expect_error(plot(fit, lfc = -1), "'lfc'", fixed = TRUE)
  expect_error(plot(plotFit(model = "marginal"), lfc = 1), "'lfc'", fixed = TRUE)
})

test_that("plot labels genes from a column of the gene annotation or one name per gene", {
  skip_if_not_installed("Biobase")
  d <- plotData()
  symbols <- sprintf("SYM%d", 1:60)
  symbols[c(1, 3)] <- c(NA, "")
  eset <- Biobase::ExpressionSet(
    d$expr,
    phenoData = Biobase::AnnotatedDataFrame(data.frame(grp = d$group, row.names = colnames(d$expr))),
    featureData = Biobase::AnnotatedDataFrame(data.frame(symbol = symbols, chr = "1",
                                                         row.names = rownames(d$expr))))
  set.seed(104)
  fit <- mirelta(eset, "grp", nIter = 300, progress = FALSE)
  top <- rownames(topGenes(fit, 8))
  expect_setequal(top, sprintf("p%02d", 1:8))
  # The symbol, and the row name where it is missing or empty.
  expected <- setNames(ifelse(is.na(symbols) | symbols == "", rownames(d$expr), symbols),
                       rownames(d$expr))
  texts <- drawnTexts(drawn <- attr(plot(fit, n = 8, names = "symbol"), "drawn"))
  expect_true(all(expected[top] %in% texts))
  expect_false(any(setdiff(top, c("p01", "p03")) %in% texts))
  expect_identical(drawn$label[match(top, rownames(drawn))], unname(expected[top]))
  expect_true(all(is.na(drawn$label[-match(top, rownames(drawn))])))
  # One name per gene, as limma's names = fit$genes$Symbol.
  texts <- drawnTexts(plot(fit, n = 8, names = tolower(expected)))
  expect_true(all(tolower(expected[top]) %in% texts))
  # With limma's highlight =, and no warning.
  expect_silent(texts <- drawnTexts(plot(fit, highlight = 8, names = "symbol")))
  expect_true(all(expected[top] %in% texts))

  expect_error(plot(fit, names = "Symbol"),
               "'names' names no column of the fit's gene annotation: \"Symbol\" is not among \"symbol\", \"chr\"",
               fixed = TRUE)
  expect_error(plot(plotFit(), names = "symbol"),
               "'names' is \"symbol\", but the fit has no gene annotation", fixed = TRUE)
  expect_error(plot(fit, names = symbols[1:10]), "one name per gene (60)", fixed = TRUE)
})

test_that("highlight is limma's name for the number of genes to label, without warnings", {
  fit <- plotFit()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(marked <- plot(fit, highlight = 5))
  expect_identical(structure(marked, drawn = NULL), topGenes(fit, 5))
  expect_identical(sum(!is.na(attr(marked, "drawn")$label)), 5L)
  expect_silent(plot(fit, type = "ma", highlight = 0))
  expect_error(plot(fit, n = 3, highlight = 5), "'n' or as 'highlight', not both", fixed = TRUE)
  expect_error(plot(fit, highlight = -1), "'highlight' must be one whole number", fixed = TRUE)
  expect_error(plot(fit, highlight = 2.5), "'highlight'", fixed = TRUE)
})

test_that("effect puts the observed logFC or the model's shift on the volcano's x and the MA plot's y", {
  fit <- plotFit()
  tab <- topGenes(fit, Inf, sort.by = "none")
  expect_false(isTRUE(all.equal(tab$logFC, tab$Shift)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(args = list(), axis = "x", want = tab$logFC),
    list(args = list(effect = "Shift"), axis = "x", want = tab$Shift),
    list(args = list(type = "ma"), axis = "y", want = tab$logFC),
    list(args = list(type = "ma", effect = "Shift"), axis = "y", want = tab$Shift))
  for (case in cases) {
    drawn <- attr(do.call(plot, c(list(fit), case$args)), "drawn")
    expect_identical(drawn[[case$axis]], case$want, info = deparse(case$args))
  }
  expect_identical(attr(plot(fit, type = "ma"), "drawn")$x, tab$AveExpr)
  expect_true("Shift (posterior mean): trt minus ctl" %in% drawnTexts(plot(fit, effect = "Shift")))
  expect_true("logFC: mean of trt minus mean of ctl" %in% drawnTexts(plot(fit)))

  expect_error(plot(plotFit(model = "marginal"), effect = "Shift"),
               "'effect' is \"Shift\", but a fit of the \"marginal\" model has no model estimates",
               fixed = TRUE)
  # The moderated model's fit interrupted inside its burn-in has none yet.
  old <- options(mirelta.chunkSweeps = 5, mirelta.afterChunk = function(sweep)
    if (sweep >= 10) signalCondition(structure(list(message = "", call = NULL),
                                               class = c("interrupt", "condition"))))
  cut <- suppressWarnings(plotFit())
  options(old)
  expect_error(plot(cut, effect = "Shift"),
               "the fit has no estimates of the shift yet: no chain has a sweep past its burn-in; continue the run with update()",
               fixed = TRUE)
  expect_error(plot(fit, effect = "B"), "'effect' must be one of \"logFC\", \"Shift\"", fixed = TRUE)
})

# Every gene marked (n = Inf) on an array's worth of genes: the labels'
# placing, which grows faster than the square of their number, stops at
# the first 100 of them; in a child R under a time limit, since without
# that bound the call runs for hours.
test_that("plot(n = Inf) marks every gene and labels at most the first 100, in bounded time", {
  skip_if(Sys.which("timeout") == "", "needs coreutils' timeout")
  out <- childR(c(
    "set.seed(5)",
    "x <- matrix(rnorm(600 * 8), 600); x[1:60, 5:8] <- x[1:60, 5:8] + 2",
    "fit <- mirelta(x, group = rep(1:2, each = 4), nIter = 100, threads = 2, progress = FALSE)",
    "grDevices::pdf(NULL, width = 14, height = 14)",
    "r <- plot(fit, n = Inf)",
    "labelled <- which(!is.na(attr(r, 'drawn')$label))",
    "cat('marked', nrow(r), 'labelled', length(labelled), 'within the top 100',",
    "    all(labelled %in% match(rownames(r)[1:100], rownames(attr(r, 'drawn')))), '\\n')"
  ), seconds = 90)
  info <- paste(out, collapse = "\n")
  expect_null(attr(out, "status"), info = info)
  line <- grep("^marked ", out, value = TRUE)
  expect_length(line, 1L)
  numbers <- as.numeric(regmatches(line, gregexpr("[0-9]+", line))[[1]])
  expect_identical(numbers[1], 600)
  expect_gt(numbers[2], 50)
  expect_lte(numbers[2], 100)
  expect_match(line, "within the top 100 TRUE", fixed = TRUE)
})
