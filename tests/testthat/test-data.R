# Tests of the input mirelta() takes: matrices, data frames and Bioconductor
# containers, the forms of the groups, genes matched by name, missing values,
# observation weights, names that are missing, and the refusals of each.

# --- fixtures -------------------------------------------------------------------

# Twenty genes, three reference and four comparison samples, four genes
# shifted; row names g01..g20, sample annotation with the group as "cond".
dataCase <- function() {
  set.seed(201)
  x <- matrix(rnorm(20 * 3, 6), 20)
  y <- matrix(rnorm(20 * 4, 6), 20)
  y[1:4, ] <- y[1:4, ] + c(3, -3, 2.5, -2.5)
  genes <- sprintf("g%02d", 1:20)
  rownames(x) <- rownames(y) <- genes
  expr <- cbind(x, y)
  colnames(expr) <- sprintf("s%d", 1:7)
  cond <- factor(rep(c("ctl", "trt"), c(3, 4)), levels = c("ctl", "trt"))
  list(x = x, y = y, expr = expr, cond = cond, genes = genes,
       samples = data.frame(cond = cond, batch = rep(1:2, length.out = 7),
                            id = colnames(expr), row.names = colnames(expr)))
}

runFit <- function(...) {
  set.seed(202)
  mirelta(..., nIter = 30, burnIn = 10, progress = FALSE)
}

# What two fits of the same data must share.
sameRun <- function(fit)
  fit[c("prob", "chainProb", "chains", "sweeps", "genes")]

# --- every input form gives the run of the plain matrices -------------------------

test_that("each container and each form of the groups gives the fit of the two plain matrices", {
  d <- dataCase()
  reference <- runFit(d$x, d$y)
  mixed <- d$expr[, c(4, 1, 5, 2, 6, 3, 7)]      # groups interleaved
  mixedCond <- d$cond[c(4, 1, 5, 2, 6, 3, 7)]
  df <- data.frame(id = d$genes, d$x, row.names = NULL)

  cases <- list(
    "matrix and factor" = quote(runFit(mixed, group = mixedCond)),
    "matrix and character vector" = quote(runFit(mixed, group = as.character(mixedCond))),
    "matrix and factor as second argument" = quote(runFit(mixed, mixedCond)),
    "matrix and design as second argument" = quote(runFit(mixed, model.matrix(~mixedCond))),
    "matrix and design as group" = quote(runFit(mixed, group = model.matrix(~mixedCond))),
    "y rows in another order" = quote(runFit(d$x, d$y[20:1, ])),
    "data frame with an ID column" = quote(runFit(df, d$y)),
    "data frame of numbers" = quote(runFit(as.data.frame(d$x), d$y)))
  if (requireNamespace("Biobase", quietly = TRUE)) {
    eset <- Biobase::ExpressionSet(
      d$expr, phenoData = Biobase::AnnotatedDataFrame(d$samples))
    cases <- c(cases, list(
      "ExpressionSet and factor" = quote(runFit(eset, group = d$cond)),
      "ExpressionSet, factor as second argument" = quote(runFit(eset, d$cond)),
      "ExpressionSet and pData column" = quote(runFit(eset, group = "cond")),
      "ExpressionSet, pData column as second argument" = quote(runFit(eset, "cond")),
      "two ExpressionSets, rows in another order" =
        quote(runFit(eset[, 1:3], eset[20:1, 4:7]))))
  }
  if (requireNamespace("SummarizedExperiment", quietly = TRUE)) {
    se <- SummarizedExperiment::SummarizedExperiment(
      list(counts = d$expr * 0, logexpr = d$expr), colData = d$samples)
    rse <- methods::as(SummarizedExperiment::SummarizedExperiment(
      list(logexpr = d$expr), colData = d$samples), "RangedSummarizedExperiment")
    cases <- c(cases, list(
      "SummarizedExperiment, assay by name, colData column" =
        quote(runFit(se, "cond", assay = "logexpr")),
      "SummarizedExperiment, assay by number" = quote(runFit(se, d$cond, assay = 2)),
      "RangedSummarizedExperiment, first assay" = quote(runFit(rse, group = "cond"))))
    # A DelayedMatrix or a sparse Matrix, as an assay or on its own (as
    # lmFit reads them); a colData column run-length encoded (an Rle),
    # named or taken with $.
    if (requireNamespace("DelayedArray", quietly = TRUE)) {
      delayed <- DelayedArray::DelayedArray(d$expr)
      seDelayed <- SummarizedExperiment::SummarizedExperiment(list(a = delayed),
                                                              colData = d$samples)
      cases <- c(cases, list(
        "SummarizedExperiment of a DelayedMatrix" = quote(runFit(seDelayed, "cond")),
        "DelayedMatrix and factor" = quote(runFit(delayed, d$cond))))
    }
    if (requireNamespace("Matrix", quietly = TRUE)) {
      sparse <- methods::as(d$expr, "CsparseMatrix")
      cases <- c(cases, list("sparse Matrix and factor" = quote(runFit(sparse, d$cond))))
    }
    if (requireNamespace("S4Vectors", quietly = TRUE)) {
      seRle <- SummarizedExperiment::SummarizedExperiment(
        list(a = d$expr), colData = S4Vectors::DataFrame(cond = S4Vectors::Rle(d$cond)))
      # Annotation columns named as GEO names them, not syntactic names,
      # keep their names.
      seSpaced <- SummarizedExperiment::SummarizedExperiment(
        list(a = d$expr),
        colData = S4Vectors::DataFrame(`disease state:ch1` = d$cond, check.names = FALSE),
        rowData = S4Vectors::DataFrame(`gene symbol` = d$genes, check.names = FALSE))
      cases <- c(cases, list(
        "colData column of an Rle" = quote(runFit(seRle, "cond")),
        "colData column of a name that is not syntactic" =
          quote(runFit(seSpaced, "disease state:ch1")),
        "formula of a colData column in backticks" =
          quote(runFit(seSpaced, ~ `disease state:ch1`)),
        "an Rle as second argument" = quote(runFit(seRle, seRle$cond)),
        "an Rle as group" = quote(runFit(d$expr, group = seRle$cond))))
    }
  }
  if (requireNamespace("limma", quietly = TRUE)) {
    elist <- methods::new("EList", list(E = d$expr, targets = d$samples))
    cases <- c(cases, list("EList and targets column" = quote(runFit(elist, "cond"))))
  }

  if (exists("rse")) expect_s4_class(rse, "RangedSummarizedExperiment")
  if (exists("seSpaced"))
    expect_identical(names(topGenes(runFit(seSpaced, "disease state:ch1"), 1))[1],
                     "gene symbol")
  for (name in names(cases)) {
    fit <- eval(cases[[name]])
    expect_identical(sameRun(fit), sameRun(reference), info = name)
  }
  expect_identical(runFit(mixed, mixedCond)$groups, c("ctl", "trt"))
  # A design's groups take the name of its column, less the factor's name
  # that model.matrix() puts in front; a design of another making keeps it.
  expect_identical(runFit(mixed, model.matrix(~mixedCond))$groups,
                   c("not trt", "trt"))
  expect_identical(runFit(mixed, model.matrix(~droplevels(mixedCond)))$groups,
                   c("not trt", "trt"))
  byHand <- cbind(1, treated = as.numeric(mixedCond == "trt"))
  expect_identical(runFit(mixed, byHand)$groups, c("not treated", "treated"))
})

test_that("the caller's matrices are read where they lie and never written, renamed or not", {
  # Names taken off and put back make R wrap the same numbers; the native
  # set-up and the chain read them through the wrapper. The fit is the one
  # of plain matrices, on 1 and 3 threads, and the caller's numbers are
  # untouched (missing values included).
  d <- dataCase()
  x <- d$x
  y <- d$y
  x[c(2, 25)] <- NA
  plain <- runFit(x, y, threads = 1)
  wrapped <- function(m) {
    names <- rownames(m)
    rownames(m) <- NULL
    rownames(m) <- names
    m
  }
  for (threads in c(1L, 3L)) {
    wx <- wrapped(x)
    wy <- wrapped(y)
    before <- list(x = unserialize(serialize(wx, NULL)), y = unserialize(serialize(wy, NULL)))
    fit <- runFit(wx, wy, threads = threads)
    expect_identical(sameRun(fit), sameRun(plain))
    expect_identical(fit$estimates, plain$estimates)
    expect_identical(wx, before$x)
    expect_identical(wy, before$y)
  }
})

test_that("the fit keeps the caller's double matrices without names as they are, uncopied", {
  # Where a matrix needs nothing taken off or changed, the fit's data is
  # the caller's own vector: a copy would double the data's memory.
  addressOf <- function(o) sub(" .*", "", capture.output(.Internal(inspect(o, 0L)))[1])
  d <- dataCase()
  x <- unname(d$x)
  y <- unname(d$y)
  fit <- runFit(x, y)
  expect_identical(addressOf(fit$data$x), addressOf(x))
  expect_identical(addressOf(fit$data$y), addressOf(y))
  # Whole numbers stored as integers are read as doubles, to the same fit.
  ix <- round(x * 10)
  iy <- round(y * 10)
  storage.mode(ix) <- storage.mode(iy) <- "integer"
  asInt <- runFit(ix, iy)
  expect_identical(typeof(asInt$data$x), "double")
  expect_identical(sameRun(asInt), sameRun(runFit(ix + 0, iy + 0)))
})

test_that("genes are matched by name only when both sides have names; unnamed sides go by position", {
  d <- dataCase()
  byName <- runFit(d$x, d$y[20:1, ])
  expect_identical(byName$data$y, unname(d$y))
  # y without names: taken as it stands, named after x.
  byPlace <- runFit(d$x, unname(d$y[20:1, ]))
  expect_identical(byPlace$data$y, unname(d$y[20:1, ]))
  expect_identical(byPlace$genes, d$genes)
  # x without names: the genes are called after y.
  expect_identical(runFit(unname(d$x), d$y)$genes, d$genes)
  expect_identical(runFit(unname(d$x), unname(d$y))$genes, paste0("gene", 1:20))
})

test_that("the groups of the x/y form are called as the call wrote them", {
  d <- dataCase()
  ctl <- d$x; trt <- d$y
  groupsOf <- function(fit) fit$groups
  short <- function(...) mirelta(..., nIter = 4, progress = FALSE)
  expect_identical(groupsOf(mirelta(ctl, trt, nIter = 4, progress = FALSE)), c("ctl", "trt"))
  expect_identical(groupsOf(mirelta(d$x, d$y, nIter = 4, progress = FALSE)), c("d$x", "d$y"))
  expect_identical(groupsOf(mirelta(ctl, ctl + 1, nIter = 4, progress = FALSE)),
                   c("ctl", "ctl + 1"))
  # Values without a name in the call (do.call, a wrapper's ...), or one
  # name twice: x and y.
  expect_identical(groupsOf(do.call(mirelta, list(ctl, trt, nIter = 4, progress = FALSE))),
                   c("x", "y"))
  expect_identical(groupsOf(short(ctl, trt)), c("x", "y"))
  expect_identical(groupsOf(mirelta(ctl, ctl, nIter = 4, progress = FALSE)), c("x", "y"))
  out <- capture.output(print(mirelta(ctl, trt, nIter = 4, progress = FALSE)))
  expect_true(any(grepl("trt (4 samples) vs reference ctl (3 samples)", out, fixed = TRUE)))
})

# --- refusals ---------------------------------------------------------------------

test_that("what cannot be read is refused with a message that says what to do", {
  d <- dataCase()
  other <- d$y
  rownames(other)[c(3, 7)] <- c("h3", "h7")
  dup <- d$x
  rownames(dup)[2] <- "g01"
  dupY <- d$y
  rownames(dupY)[2] <- "g01"
  dupMany <- d$y
  rownames(dupMany)[c(2, 4)] <- c("g01", "g03")
  withNA <- function(m, i = 2, j = 2) { m[i, j] <- NA; m }
  df2 <- data.frame(id = d$genes, symbol = d$genes, d$x)
  dfDup <- data.frame(id = d$genes[c(1, 1:19)], d$x)
  cases <- list(
    "different genes" = list(quote(runFit(d$x, other)),
      "'x' and 'y' must have the same genes (row names): 2 of the 20 of 'x' are not in 'y', 2 of the 20 of 'y' are not in 'x'"),
    "fewer genes in y" = list(quote(runFit(d$x, d$y[-5, ])), "1 of the 20 of 'x' are not in 'y', 0 of the 19"),
    "repeated names in another order" = list(quote(runFit(dup, dupY[20:1, ])), "repeated row names"),
    # A repeated name is said to be one, not counted as a gene missing.
    "a repeated name in x only" = list(quote(runFit(dup, d$y)),
      "'x' has repeated row names (\"g01\" 2 times), and the genes of 'x' and 'y' are matched by name: make them unique (make.unique()), or average the repeated rows (limma's avereps())"),
    "repeated names in y only" = list(quote(runFit(d$x, dupMany)),
      "'y' has repeated row names (2 names, \"g01\" first)"),
    "unnamed rows of another count" = list(quote(runFit(unname(d$x), unname(d$y[-1, ]))),
      "'x' has 20 rows, 'y' 19"),
    "two text columns" = list(quote(runFit(df2, d$y)),
      "its column \"symbol\" (column 2) is text, not numbers; only the first column can hold the gene IDs"),
    "repeated IDs" = list(quote(runFit(dfDup, d$y)), "column \"id\" would be the gene IDs"),
    "a column name without annotation" = list(quote(runFit(d$expr, group = "cond")),
      "the group is one name, \"cond\", but 'x' has no sample annotation"),
    "a vector y of the wrong length" = list(quote(runFit(d$x, d$y[, 1])),
      "'y' (not a matrix, so read as the group of each column of 'x') must have one entry per column of 'x' (3), not 20"),
    "three groups" = list(quote(runFit(d$expr, group = rep(1:3, length.out = 7))),
      "keep the samples of two groups"),
    # A design other than an intercept and one column names its comparison.
    "a design without intercept" = list(quote(runFit(d$expr, model.matrix(~0 + d$cond))),
      "the design has 2 columns (\"d$condctl\", \"d$condtrt\"): say which carries the comparison"),
    "a design with a covariate" =
      list(quote(runFit(d$expr, group = model.matrix(~cond + batch, d$samples))),
           "the design has 3 columns (\"(Intercept)\", \"condtrt\", \"batch\"): say which carries the comparison"),
    "assay of a matrix" = list(quote(runFit(d$x, d$y, assay = 1)), "'assay'"),
    "infinite value" = list(quote(runFit(d$x, replace(d$y, 3, Inf))),
      "'y' has 1 infinite value; remove it or set it to NA"),
    "NA for the marginal model" = list(quote(runFit(withNA(d$x), d$y, model = "marginal")),
      "'x' has 1 missing value (NA) in 1 gene (g02); the \"marginal\" model needs every measurement"),
    "NA in the group form for the pointwise model" =
      list(quote(runFit(withNA(d$expr, 5, 6), group = d$cond, model = "pointwise")),
           "'x' has 1 missing value (NA) in 1 gene (g05); the \"pointwise\" model"),
    "one sample per group" = list(quote(runFit(d$x[, 1, drop = FALSE], d$y[, 1, drop = FALSE])),
      "'x' and 'y' have one sample per group: without replicates"),
    "one sample per group, half the variance prior" =
      list(quote(runFit(d$x[, 1, drop = FALSE], d$y[, 1, drop = FALSE],
                        prior = mireltaPrior(aSgm = 2), model = "marginal")),
           "mireltaPrior(aSgm = , bSgm = )"),
    "one sample per group, default model" =
      list(quote(runFit(d$x[, 1, drop = FALSE], d$y[, 1, drop = FALSE],
                        prior = mireltaPrior(aSgm = 2, bSgm = 1))),
           "mireltaPrior(df0 = , s02 = )"))
  if (requireNamespace("Biobase", quietly = TRUE)) {
    eset <- Biobase::ExpressionSet(d$expr, phenoData = Biobase::AnnotatedDataFrame(d$samples))
    unknown <- eset
    unknown$cond[c(3, 6)] <- NA
    cases <- c(cases, list(
      # Named as the second argument, the column is the group's, not 'y'.
      "an unknown pData column" = list(quote(runFit(eset, "condition")),
        "the group \"condition\" names no column of the sample annotation of 'x' (pData, colData or targets): \"condition\" is not among \"cond\", \"batch\", \"id\""),
      "a pData column of seven groups as second argument" = list(quote(runFit(eset, "id")),
        "the sample annotation column \"id\" must have exactly two levels"),
      "a pData column of seven groups" = list(quote(runFit(eset, group = "id")),
        "the sample annotation column \"id\" must have exactly two levels (reference first), not 7"),
      "a pData column with missing values" = list(quote(runFit(unknown, "cond")),
        "the sample annotation column \"cond\" has 2 missing values (NA, first at sample 3); give every sample a group, or drop the samples without one from the data (x[, !is.na(x$cond)] for an ExpressionSet"),
      "a group with a missing value" = list(quote(runFit(d$expr, group = replace(d$cond, 5, NA))),
        "'group' has 1 missing value (NA, first at sample 5); give every sample a group, or drop the samples without one from the data and from the group")))
  }
  if (requireNamespace("SummarizedExperiment", quietly = TRUE)) {
    se <- SummarizedExperiment::SummarizedExperiment(list(a = d$expr), colData = d$samples)
    cases <- c(cases, list(
      "an unknown assay" = list(quote(runFit(se, "cond", assay = "logcounts")),
        "'assay' must name one assay of 'x' (\"a\") or give its number, 1 to 1"),
      "an assay number beyond" = list(quote(runFit(se, "cond", assay = 2)), "'assay'")))
  }
  if (requireNamespace("limma", quietly = TRUE)) {
    weighted <- methods::new("EList", list(E = d$expr, weights = array(0.5, dim(d$expr)),
                                           targets = d$samples))
    ma <- methods::new("MAList", list(M = d$expr - 6, A = d$expr))
    cases <- c(cases, list(
      "an MAList" = list(quote(runFit(ma, d$cond)),
        "'x' is an MAList: give its log-ratios, x$M, with the group or design of the arrays"),
      "an RGList" = list(quote(runFit(methods::new("RGList", list(R = 2^d$expr, G = 2^d$expr)),
                                      d$cond)),
        "not yet normalised: normalise them (limma's normalizeWithinArrays() gives an MAList)"),
      "an EListRaw" = list(quote(runFit(methods::new("EListRaw", list(E = 2^d$expr)), d$cond)),
        "background-correct and normalise them first (limma's neqc()"),
      "array weights as gene weights" =
        list(quote(runFit(d$expr, d$cond, weights = limma::arrayWeights(d$expr))),
             "'weights' must be a numeric vector with one weight per gene (20), not one per sample (7) as arrayWeights() gives them; per-measurement and per-sample weights (lmFit()'s weights) come with the data: an EList's $weights (new(\"EList\", list(E = x, weights = w)); t(t(v$weights) * w) combines"),
      "observation weights as gene weights" =
        list(quote(runFit(d$expr, d$cond, weights = array(1, dim(d$expr)))),
             "one weight per gene (20), not a matrix of one per measurement; per-measurement"),
      "as.matrix() of a data frame with IDs" =
        list(quote(runFit(as.matrix(data.frame(id = d$genes, d$expr)), d$cond)),
             "'x' is a matrix of text, not numbers (as.matrix() of a data frame with a text column, such as the gene IDs, makes one): give the data frame itself"),
      "a DGEList without its class" = list(quote(runFit(list(counts = round(2^d$expr), samples = d$samples),
                                                       d$cond)),
        "'x' is a list of counts (its $counts, as a DGEList holds them); the model takes log-scale expression. Transform the counts first: limma's voom(x$counts, design)"),
      "an EList's parts" = list(quote(runFit(unclass(weighted), d$cond)),
        "'x' is a list (of \"E\", \"weights\", \"targets\"), not measurements: give the EList it holds the parts of, new(\"EList\", x), or its matrix x$E"),
      "lmFit()'s fit" = list(quote(runFit(limma::lmFit(d$expr, model.matrix(~ cond, d$samples)),
                                          d$cond)),
        "'x' is an MArrayLM, the fit lmFit() returns, not measurements: mirelta() fits the design itself. Give it what lmFit() was given"),
      "observation weights for the marginal model" =
        list(quote(runFit(weighted, "cond", model = "marginal")),
             "'x' has observation weights (its $weights); the \"marginal\" model does not take"),
      "observation weights of the wrong shape" =
        list(quote(runFit(methods::new("EList", list(E = d$expr, weights = 1:3)), d$cond)),
             "'x$weights' must be a matrix of the shape of its E (20 x 7)"),
      "negative observation weights" =
        list(quote(runFit(methods::new("EList", list(E = d$expr, weights = -d$expr)), d$cond)),
             "'x$weights' has 140 weights that are missing, infinite or negative")))
  }
  for (name in names(cases)) {
    message <- errorOf(cases[[name]][[1]])
    expect_match(message, cases[[name]][[2]], fixed = TRUE, info = name)
  }

  # With the variance prior given, one sample per group runs on it.
  fit <- runFit(d$x[, 1, drop = FALSE], d$y[, 1, drop = FALSE],
                prior = mireltaPrior(aSgm = 2, bSgm = 0.5), model = "marginal")
  expect_true(fit$completed)
  fit <- runFit(d$x[, 1, drop = FALSE], d$y[, 1, drop = FALSE],
                prior = mireltaPrior(df0 = 4, s02 = 0.5))
  expect_true(fit$completed)
  expect_true(all(is.finite(fit$prob)))
})

test_that("numbers read as text are refused by column, never taken as gene IDs, and a sample count that does not match says where a column went", {
  d <- dataCase()
  frame <- as.data.frame(d$expr, row.names = FALSE)
  asText <- frame
  asText$s3 <- as.character(asText$s3)          # what read.csv() makes of a stray entry
  stray <- frame
  stray$s3 <- replace(as.character(stray$s3), 5, "n/a")
  asFactor <- frame
  asFactor$s6 <- factor(asFactor$s6)
  withIds <- data.frame(id = d$genes, frame)
  idsLast <- data.frame(frame, symbol = d$genes)
  cases <- list(
    "a text column, groups given" = list(quote(runFit(asText, group = d$cond)),
      "'x': its column \"s3\" holds numbers stored as text (\"3.985"),
    "a text column, x/y form" = list(quote(runFit(asText[1:3], asText[4:7])),
      "make them numbers, e.g. x$s3 <- as.numeric(x$s3); if they are gene IDs, make them the row names: rownames(x) <- x$s3"),
    "a stray entry" = list(quote(runFit(stray, group = d$cond)),
      "once \"n/a\" in row 5, not a number, is fixed (else it becomes NA)"),
    # as.numeric() of a factor would give its levels' codes.
    "numbers as a factor" = list(quote(runFit(asFactor[4:7], asFactor[1:3])),
      "'x': its column \"s6\" holds numbers stored as text"),
    "numbers as a factor, their fix" = list(quote(runFit(asFactor, group = d$cond)),
      "make them numbers, e.g. x$s6 <- as.numeric(as.character(x$s6)); if they are gene IDs"),
    "text after the first column" = list(quote(runFit(idsLast, group = d$cond)),
      "'x': its column \"symbol\" (column 8) is text, not numbers; only the first column can hold the gene IDs"),
    "IDs taken, one group too many" = list(quote(runFit(withIds, group = c(d$cond, "trt"))),
      "'group' must have one entry per column of 'x' (7), not 8; the first column of the data frame 'x', \"id\", is text and was taken as the gene IDs, not as a sample"))
  for (name in names(cases)) {
    message <- errorOf(cases[[name]][[1]])
    expect_match(message, cases[[name]][[2]], fixed = TRUE, info = name)
  }
  # A leading column of IDs that are not numbers is the gene names, and the
  # run is that of the matrix.
  fit <- runFit(withIds, group = d$cond)
  expect_identical(fit$genes, d$genes)
  expect_identical(sameRun(fit), sameRun(runFit(d$x, d$y)))
})

test_that("counts and intensities not yet logged warn with what to do; a DGEList is refused pointing to voom() and cpm()", {
  d <- dataCase()
  set.seed(204)
  counts <- matrix(rpois(20 * 7, 40), 20, dimnames = list(d$genes, NULL))
  counts[1:4, ] <- counts[1:4, ] * 50
  unlogged <- 2^(d$expr + 2)
  expect_warning(runFit(counts, group = d$cond),
                 "'x' looks like counts (whole numbers from 24 to 2800), but the model takes log-scale expression: transform them first, with limma's voom() (an EList, whose precision weights mirelta() takes) or edgeR's cpm(counts, log = TRUE)",
                 fixed = TRUE)
  expect_warning(runFit(counts[, 1:3], counts[, 4:7]), "'x' and 'y' look like counts", fixed = TRUE)
  expect_warning(runFit(unlogged, group = d$cond),
                 "'x' looks like intensities not yet logged (from 18.3 to 6021, the top 1% above 4 times the median), but the model takes log-scale expression: take log2() of them first",
                 fixed = TRUE)
  # Log-scale data warn of nothing, at any magnitude and offset (against
  # the t law: 20 genes are too few to read the null from, which is warned
  # of otherwise).
  for (m in list(d$expr, d$expr * 1e103, d$expr - 6, round(d$expr * 100) / 100))
    expect_no_warning(runFit(m, group = d$cond, prior = mireltaPrior(nullScale = 1)))
  # edgeR is not needed to meet its class: a DGEList is a list of counts.
  dge <- structure(list(counts = counts, samples = d$samples), class = "DGEList")
  expect_error(runFit(dge, group = d$cond),
               "'x' is a DGEList of counts; the model takes log-scale expression. Transform the counts first: limma's voom(x, design) (an EList, whose precision weights mirelta() takes) or edgeR's cpm(x, log = TRUE)",
               fixed = TRUE)
  skip_if_not_installed("SummarizedExperiment")
  se <- SummarizedExperiment::SummarizedExperiment(
    list(counts = counts, logcounts = log2(counts + 1)), colData = d$samples)
  expect_warning(runFit(se, "cond"), "'x' (its assay \"counts\") looks like counts", fixed = TRUE)
  expect_warning(runFit(se, "cond"), "or choose a log-scale assay with 'assay'", fixed = TRUE)
  expect_no_warning(runFit(se, "cond", assay = "logcounts", prior = mireltaPrior(nullScale = 1)))
  # An assay named "counts" warns whatever its values.
  named <- SummarizedExperiment::SummarizedExperiment(list(counts = d$expr), colData = d$samples)
  expect_warning(runFit(named, "cond"), "its assay \"counts\"", fixed = TRUE)
})

test_that("the checks' native passes are R's own: the even sample of the values, the count of infinite ones", {
  ns <- asNamespace("Mirelta")
  # Lengths whose spread's positions fall on halves (7 over 5: 2.5, 5.5),
  # on whole steps (1 + 4 * 99999) and between; missing values dropped
  # after the positions are taken.
  for (n in c(2, 5, 7, 100, 399997, 123457, 997375)) for (count in c(3L, 5L, 100000L)) {
    m <- as.double(seq_len(n))
    m[seq(2, n, by = 3)] <- NA
    v <- if (n <= count) m else m[round(seq(1, n, length.out = count))]
    expect_identical(.Call(ns$mirelta_even_sample, m, count), v[!is.na(v)],
                     info = paste(n, count))
  }
  m <- matrix(c(1, Inf, NA, -Inf, NaN, 3), 2)
  expect_identical(.Call(ns$mirelta_count_infinite, m), 2)
  expect_identical(.Call(ns$mirelta_count_infinite, numeric(0)), 0)
})

# --- names, missing values, weights, zero variance ---------------------------------

test_that("missing and empty gene names get the row's number, with a warning, and the fit then prints and plots", {
  d <- dataCase()
  x <- d$x
  rownames(x)[c(2, 5)] <- c(NA, "")
  expect_warning(fit <- runFit(x, unname(d$y)),
                 "2 rows of 'x' have no name (NA or \"\"): called gene<row number>, e.g. gene2",
                 fixed = TRUE)
  expect_identical(fit$genes[1:5], c("g01", "gene2", "g03", "g04", "gene5"))
  expect_false(anyNA(rownames(topGenes(fit, Inf))))
  expect_true(any(grepl("Top 5 genes", capture.output(print(fit)))))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(nrow(plot(fit, n = 3)), 3L)
})

test_that("missing values stay in the data gene by gene and an empty group is counted", {
  d <- dataCase()
  x <- d$x
  x[3, ] <- NA          # gene 3: no reference measurement left
  x[7, 1] <- NA
  y <- d$y
  y[9, ] <- NA          # gene 9: no comparison measurement
  y[12, 2:3] <- NA
  data <- Mirelta:::mireltaData(x, y, NULL)
  expect_identical(is.na(data$x), unname(is.na(x)))
  expect_identical(is.na(data$y), unname(is.na(y)))
  # A model that takes missing values warns about the genes left empty.
  expect_warning(Mirelta:::refuseForModel(data, "gene-wise"),
                 "2 genes have no measurement left in a group (1 in the reference x, 1 in the comparison y): their results are NA",
                 fixed = TRUE)
  # No gene measured in both groups: nothing to compare, refused, the
  # variance prior given or not (a fit of NA only is no result).
  empty <- x
  empty[1:10, ] <- NA
  emptyY <- d$y
  emptyY[11:20, ] <- NA
  for (prior in list(mireltaPrior(), mireltaPrior(df0 = 4, s02 = 1)))
    expect_error(mirelta(empty, emptyY, nIter = 10, progress = FALSE, prior = prior),
                 "no gene has a measurement in both groups (10 without any in the reference empty, 10 without any in the comparison emptyY): there is nothing to compare; check the missing values (NA) of 'x' and 'y'",
                 fixed = TRUE)
  expect_error(mirelta(cbind(d$x * NA, d$y), group = d$cond, nIter = 10,
                       progress = FALSE),
               "(20 without any in the reference ctl, 0 without any in the comparison trt): there is nothing to compare; check the missing values (NA) of 'x' and the group",
               fixed = TRUE)
  # The tables count a gene's own measurements.
  fit <- list(data = data)
  expect_equal(Mirelta:::observedDiff(fit)[c(7, 12)],
               c(mean(y[7, ]) - mean(x[7, 2:3]), mean(y[12, -(2:3)]) - mean(x[12, ])))
  expect_true(all(is.nan(Mirelta:::observedDiff(fit)[c(3, 9)])))
  expect_equal(Mirelta:::averageExpr(fit)[3], mean(y[3, ]))
  # Start values are finite for every gene.
  start <- Mirelta:::mireltaStart(NULL, data, list(kRho = 2))
  expect_true(all(is.finite(start$alfa)) && all(is.finite(start$beta)))
  expect_identical(start$alfa[c(3, 9)], c(0, 0))
  expect_equal(start$beta[3], mean(y[3, ]))
})

test_that("the observation weights of an EList or an ExpressionSet become wx and wy, and logFC is limma's weighted difference", {
  skip_if_not_installed("limma")
  d <- dataCase()
  set.seed(203)
  w <- matrix(runif(20 * 7, 0.2, 3), 20)
  w[4, 2] <- 0          # a weight of 0 drops the measurement, as in limma
  e <- methods::new("EList", list(E = d$expr, weights = w, targets = d$samples))
  data <- Mirelta:::mireltaData(e, "cond", NULL)
  expect_identical(dim(data$wx), dim(data$x))
  expect_identical(dim(data$wy), dim(data$y))
  expect_identical(data$wx[-4, ], unname(w[-4, 1:3]))
  expect_identical(data$wy, unname(w[, 4:7]))
  expect_true(is.na(data$x[4, 2]) && is.na(data$wx[4, 2]))

  design <- cbind(ctl = 1, trt = as.numeric(d$cond == "trt"))
  lfit <- limma::lmFit(d$expr, design, weights = w)
  expect_equal(unname(Mirelta:::observedDiff(list(data = data))),
               unname(lfit$coefficients[, "trt"]))
  # One weight per sample, as limma's arrayWeights gives, spreads over genes.
  per <- methods::new("EList", list(E = d$expr, weights = 1:7))
  expect_identical(Mirelta:::mireltaData(per, d$cond, NULL)$wy,
                   matrix(as.double(4:7), 20, 4, byrow = TRUE))
  # Weights of other shapes are spread as limma's asMatrixWeights() spreads
  # them: a row or a column, and one per gene first where the genes are as
  # many as the samples.
  square <- d$expr[1:7, ]
  shapes <- list("row" = list(square, matrix(1:7, 1)), "column" = list(d$expr, matrix(1:20)),
                 "one per gene of a square E" = list(square, 1:7))
  for (k in names(shapes)) {
    e <- shapes[[k]][[1]]; sw <- shapes[[k]][[2]]
    read <- Mirelta:::asMeasurements(methods::new("EList", list(E = e, weights = sw)), "x")
    expect_identical(read$w, matrix(as.double(limma::asMatrixWeights(sw, dim(e))), nrow(e)),
                     label = k)
    expect_identical(read$arrayWeights,
                     !is.null(attr(limma::asMatrixWeights(sw, dim(e)), "arrayweights")),
                     label = k)
  }
  # An ExpressionSet's assayData element "weights" is read as lmFit reads it.
  skip_if_not_installed("Biobase")
  eset <- Biobase::ExpressionSet(
    Biobase::assayDataNew(exprs = d$expr, weights = w),
    phenoData = Biobase::AnnotatedDataFrame(d$samples))
  fromEset <- Mirelta:::mireltaData(eset, "cond", NULL)
  expect_identical(fromEset[c("x", "y", "wx", "wy")], data[c("x", "y", "wx", "wy")])
  expect_equal(unname(Mirelta:::observedDiff(list(data = fromEset))),
               unname(limma::lmFit(eset, design)$coefficients[, "trt"]))
  # Without weights both are NULL.
  plain <- Mirelta:::mireltaData(d$x, d$y, NULL)
  expect_null(plain$wx)
  expect_null(plain$wy)
})

test_that("genes without variance within the groups are counted in a warning", {
  d <- dataCase()
  x <- d$x; y <- d$y
  x[5, ] <- 4; y[5, ] <- 7          # flat in each group, shifted between them
  x[6, ] <- 2; y[6, ] <- 2
  x[7, ] <- 5; y[7, ] <- 5; x[7, 1] <- NA   # flat where measured
  x[8, ] <- 3                        # flat in one group only: not counted
  y[9, ] <- 1; y[9, 2] <- NA; x[9, 1] <- NA  # varies in x beyond its missing value
  expect_warning(fit <- runFit(x, y),
                 "3 genes have zero variance within both groups", fixed = TRUE)
  expect_true(fit$completed)
  # The t law given: too few genes to read the null from is not warned of.
  expect_no_warning(runFit(d$x, d$y, prior = mireltaPrior(nullScale = 1)))
})
