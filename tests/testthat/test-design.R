# Tests of the design layer: the genes' linear fits, coefficients and
# contrasts against limma's lmFit() and contrasts.fit() as the independent
# reference, for designs with batches, pairs, several groups and a
# continuous covariate, with observation weights, array weights and missing
# values; the genes that cannot estimate a contrast; the forms of `design`,
# `coef` and `contrast`, and their refusals.

# Every per-gene quantity of our fit and contrasts against limma's.
expectLimma <- function(fit, cf, lfit, lcon, label) {
  d <- c(coefficients = relDiff(fit$coefficients, lfit$coefficients),
         stdev = relDiff(fit$stdev, lfit$stdev.unscaled),
         df = relDiff(fit$df, lfit$df.residual),
         sigma = relDiff(fit$sigma, lfit$sigma),
         Amean = relDiff(fit$Amean, lfit$Amean),
         cov = relDiff(fit$cov, lfit$cov.coefficients),
         estimate = relDiff(cf$estimate, lcon$coefficients),
         stdevContrast = relDiff(cf$stdev, lcon$stdev.unscaled))
  expect_true(all(d < 1e-10), label = sprintf("%s: %s", label,
              paste(names(d), signif(d, 2), collapse = ", ")))
}

limmaFit <- function(m, X, w) suppressWarnings(limma::lmFit(m, X, weights = w))
limmaContrasts <- function(lfit, C) suppressWarnings(limma::contrasts.fit(lfit, unname(C)))

# --- the genes' statistics equal limma's ------------------------------------------

test_that("coefficients, contrasts, unscaled sds, residual df and sd and mean levels equal limma's", {
  skip_if_not_installed("limma")
  d <- designCase()
  s <- d$samples
  # Contrasts set on a factor of the annotation are model.matrix()'s
  # coding of it (here sums to zero: "coded1", "coded2").
  s$coded <- s$group
  stats::contrasts(s$coded) <- stats::contr.sum(3)
  designs <- list(
    "batch + group" = list(~ batch + group, list(coef = c("groupB", "groupC")),
                           list(contrast = "groupC - groupB")),
    "cell means" = list(~ 0 + group, list(coef = "groupA"),
                        list(contrast = c("groupB - groupA", "(groupB + groupC)/2 - groupA"))),
    "age + group" = list(~ age + group, list(coef = "age"),
                         list(contrast = c(0, 0, -1, 1))),
    "pairs" = list(~ patient + time, list(coef = "timeafter"),
                   list(contrast = "timeafter - patientp2")),
    "sum-coded group" = list(~ batch + coded, list(coef = "coded1"),
                             list(contrast = "coded2 - coded1")))
  data <- list(
    "complete" = list(m = d$full, w = NULL),
    "missing values" = list(m = d$m, w = NULL),
    "observation weights" = list(m = d$full, w = d$w),
    "missing values and observation weights" = list(m = d$m, w = d$w),
    "array weights" = list(m = d$full, w = d$arrayW),
    "missing values and array weights" = list(m = d$m, w = d$arrayW))
  for (dn in names(designs)) for (cn in names(data)) {
    X <- Mirelta:::designMatrix(designs[[dn]][[1]], s, ncol(d$m))
    expect_equal(X, model.matrix(designs[[dn]][[1]], s), ignore_attr = TRUE)
    m <- data[[cn]]$m; w <- data[[cn]]$w
    fit <- suppressWarnings(Mirelta:::linearFit(m, X, w))
    lfit <- limmaFit(m, X, w)
    for (pick in designs[[dn]][-1]) {
      C <- do.call(Mirelta:::designContrasts, c(list(X), pick))
      expectLimma(fit, Mirelta:::contrastFit(fit, C), lfit, limmaContrasts(lfit, C),
                  paste(dn, cn, names(pick), sep = ", "))
    }
  }
  # Columns of a data frame taken with $, as model.matrix(~ targets$group)
  # is written for lmFit, with and without an annotation of the samples.
  byDollar <- model.matrix(~ s$age + s$group)
  for (samples in list(NULL, s[c("batch", "time")])) {
    X <- Mirelta:::designMatrix(~ s$age + s$group, samples, 12)
    expect_equal(X, byDollar, ignore_attr = TRUE)
    expect_identical(colnames(X), colnames(byDollar))
  }
})

test_that("a formula over the annotation of an ExpressionSet, a SummarizedExperiment or an EList gives limma's statistics", {
  skip_if_not_installed("limma")
  skip_if_not_installed("Biobase")
  skip_if_not_installed("SummarizedExperiment")
  d <- designCase()
  X <- model.matrix(~ batch + group, d$samples)
  eset <- Biobase::ExpressionSet(d$m, phenoData = Biobase::AnnotatedDataFrame(d$samples))
  se <- SummarizedExperiment::SummarizedExperiment(list(counts = d$m), colData = d$samples)
  elist <- new("EList", list(E = d$m, weights = d$w, targets = d$samples))
  # One weight per sample, on complete data: lmFit's array weights, whose
  # weighted design gives the correlation of the coefficients that a
  # contrast of "groupB" and "groupC" (both against the intercept) uses.
  arrays <- new("EList", list(E = d$full, weights = d$arrayW, targets = d$samples))
  lref <- list(eset = limmaFit(d$m, X, NULL), se = limmaFit(d$m, X, NULL),
               elist = suppressWarnings(limma::lmFit(elist, X)),
               arrays = suppressWarnings(limma::lmFit(arrays, X)))
  objects <- list(eset = eset, se = se, elist = elist, arrays = arrays)
  for (k in names(objects)) for (pick in list(list(coef = "groupC"),
                                              list(contrast = "groupC - groupB"))) {
    label <- paste(k, names(pick))
    data <- Mirelta:::asMeasurements(objects[[k]], "x")
    Xk <- Mirelta:::designMatrix(~ batch + group, data$samples, ncol(data$m))
    dd <- suppressWarnings(Mirelta:::designData(data, Xk, pick$coef, pick$contrast, label))
    st <- dd$stats
    ref <- limmaContrasts(lref[[k]], dd$contrasts)
    expect_lt(relDiff(st$estimate, ref$coefficients), 1e-10, label = label)
    expect_lt(relDiff(st$stdev, ref$stdev.unscaled), 1e-10, label = label)
    expect_lt(relDiff(st$sigma, ref$sigma), 1e-10, label = label)
    expect_identical(st$df, as.double(ref$df.residual), label = label)
    expect_lt(relDiff(st$Amean, ref$Amean), 1e-10, label = label)
    expect_identical(rownames(st$estimate), rownames(d$m), label = label)
  }
})

# --- genes that cannot estimate what is asked ---------------------------------------

test_that("a gene that cannot estimate the contrast gets NA and one warning counts such genes", {
  skip_if_not_installed("limma")
  d <- designCase()
  X <- Mirelta:::designMatrix(~ 0 + group, d$samples, ncol(d$m))
  # Gene 7 lacks group B: B - A is lost, C - A kept; gene 8 has nothing;
  # gene 9's one measurement estimates only group B's mean, gene 10's two
  # only group A's.
  C <- Mirelta:::designContrasts(X, contrast = c("groupB - groupA", "groupC - groupA"))
  expect_warning(st <- Mirelta:::designStats(d$m, X, C, d$w),
                 "^4 genes have too few measurements to estimate \"groupB - groupA\" for 4, \"groupC - groupA\" for 3 ")
  expect_identical(which(is.na(st$estimate[, 1])), c(g07 = 7L, g08 = 8L, g09 = 9L, g10 = 10L))
  expect_identical(which(is.na(st$estimate[, 2])), c(g08 = 8L, g09 = 9L, g10 = 10L))
  expect_identical(st$df[7:10], c(sum(!is.na(d$m[7, ])) - 2, 0, 0, 1))
  expect_true(all(is.na(st$sigma[8:9])))
  lfit <- limmaFit(d$m, X, d$w)
  lcon <- limmaContrasts(lfit, C)
  expect_lt(relDiff(st$estimate, lcon$coefficients), 1e-10)
  expect_lt(relDiff(st$stdev, lcon$stdev.unscaled), 1e-10)
  # A picked coefficient that every gene with measurements can estimate.
  expect_warning(st <- Mirelta:::designStats(d$m, X, Mirelta:::designContrasts(X, coef = "groupA"), d$w),
                 "^2 genes have too few measurements to estimate \"groupA\"")
  expect_identical(which(is.na(st$estimate)), 8:9)
  expect_silent(Mirelta:::designStats(d$full, X, C))
  # No gene can estimate a contrast: refused, rather than a fit of NA only.
  noB <- d$m
  noB[, d$samples$group == "B"] <- NA
  group <- d$samples$group
  expect_error(mirelta(noB, ~ 0 + group, contrast = c("groupB - groupA", "groupC - groupA"),
                       nIter = 10, progress = FALSE, prior = mireltaPrior(df0 = 4, s02 = 1)),
               "no gene has the measurements to estimate \"groupB - groupA\" (each lacks one where the design needs it)",
               fixed = TRUE)
})

test_that("a gene whose measurements leave the design nearly singular is fitted alone, as limma fits it", {
  skip_if_not_installed("limma")
  d <- designCase()
  X <- Mirelta:::designMatrix(~ batch + group, d$samples, ncol(d$m))
  m <- d$full[1:6, ]
  w <- matrix(1, nrow(m), ncol(m))
  # Gene 1's group C rests on one sample that barely counts; gene 2's
  # weights span six orders of magnitude; gene 3 has no batch b3 left.
  m[1, c(8, 11, 12)] <- NA
  w[1, 4] <- 1e-7
  w[2, ] <- 10^seq(-3, 3, length.out = ncol(m))
  m[3, d$samples$batch == "b3"] <- NA
  fit <- Mirelta:::linearFit(m, X, w)
  lfit <- limmaFit(m, X, w)
  expect_lt(relDiff(fit$coefficients, lfit$coefficients), 1e-10)
  expect_lt(relDiff(fit$stdev, lfit$stdev.unscaled), 1e-10)
  expect_lt(relDiff(fit$sigma, lfit$sigma), 1e-10)
  expect_true(is.na(fit$coefficients[3, "batchb3"]))
})

# --- the forms of design, coef and contrast ------------------------------------------

test_that("contrast expressions, vectors and matrices give makeContrasts' matrix", {
  skip_if_not_installed("limma")
  d <- designCase()
  X <- Mirelta:::designMatrix(~ 0 + group, d$samples, 12)
  ref <- limma::makeContrasts(groupB - groupA, (groupB + groupC) / 2 - groupA,
                              2 * groupC, levels = X)
  C <- Mirelta:::designContrasts(X, contrast = c("groupB - groupA", "(groupB + groupC) / 2 - groupA",
                                                 "2 * groupC"))
  expect_equal(unclass(C)[, ], unclass(ref)[, ], ignore_attr = TRUE)
  expect_identical(colnames(C), c("groupB - groupA", "(groupB + groupC) / 2 - groupA", "2 * groupC"))
  expect_identical(attr(C, "coef"), rep(NA_integer_, 3))
  # A matrix whose rows name the columns in another order; a named vector;
  # names given to expressions; a non-syntactic name in backticks.
  expect_equal(unclass(Mirelta:::designContrasts(X, contrast = ref[3:1, ]))[, ], unclass(ref)[, ],
               ignore_attr = TRUE)
  v <- Mirelta:::designContrasts(X, contrast = c(groupC = 1, groupA = -1, groupB = 0))
  expect_equal(v[, 1], c(groupA = -1, groupB = 0, groupC = 1))
  expect_identical(colnames(Mirelta:::designContrasts(X, contrast = c(BvA = "groupB - groupA"))), "BvA")
  Xi <- Mirelta:::designMatrix(~ group, d$samples, 12)
  expect_equal(Mirelta:::designContrasts(Xi, contrast = "`(Intercept)` + groupB")[, 1],
               c("(Intercept)" = 1, groupB = 1, groupC = 0))
  # makeContrasts() of a design with an intercept names its row "Intercept".
  refI <- suppressWarnings(limma::makeContrasts(groupC - groupB, Intercept + groupB, levels = Xi))
  expect_identical(rownames(refI)[1], "Intercept")
  expect_equal(unclass(Mirelta:::designContrasts(Xi, contrast = refI))[, ],
               matrix(c(0, -1, 1, 1, 1, 0), 3, dimnames = list(colnames(Xi), colnames(refI))))
  # Coefficients by name or number, several at once; two columns default to
  # the second, as the two-group design model.matrix(~ group) has.
  cc <- Mirelta:::designContrasts(X, coef = c(3, 1))
  expect_identical(colnames(cc), c("groupC", "groupA"))
  expect_identical(attr(cc, "coef"), c(3L, 1L))
  expect_identical(attr(Mirelta:::designContrasts(X, coef = "groupB"), "coef"), 2L)
  two <- Mirelta:::designMatrix(~ time, d$samples, 12)
  expect_identical(colnames(Mirelta:::designContrasts(two)), "timeafter")
})

test_that("designs, coefficients and contrasts that cannot be used are refused, naming the argument", {
  d <- designCase()
  s <- d$samples
  s$missingAge <- replace(s$age, 4, NA)
  s$batchCopy <- s$batch
  s$unusedCoded <- factor(s$group, levels = c("A", "B", "C", "D"))
  stats::contrasts(s$unusedCoded) <- stats::contr.sum(4)
  X <- Mirelta:::designMatrix(~ batch + group, s, 12)
  dm <- function(design, samples = s, n = 12) Mirelta:::designMatrix(design, samples, n)
  dc <- function(...) Mirelta:::designContrasts(X, ...)
  cases <- list(
    list(quote(dm(~ batch + batchCopy + group)),
         "'design' is not of full rank: columns \"batchCopyb2\", \"batchCopyb3\" are linear combinations"),
    list(quote(dm(cbind(model.matrix(~ group, s), both = 1))),
         "not of full rank: column \"both\" is a linear combination .*drop that column"),
    list(quote(dm(~ group + dose)), "uses \"dose\", found neither among the columns .*\"batch\""),
    list(quote(dm(~ group + length)), "uses \"length\", found neither among the columns"),
    list(quote(dm(~ missingAge)), "\"missingAge\" has 1 missing value"),
    list(quote(dm(~ unusedCoded)),
         "\"unusedCoded\" has levels that no sample has \\(\"D\"\\) and contrasts of its own"),
    list(quote(dm(y ~ group)), "formula with a response"),
    list(quote(dm(model.matrix(~ group, s), n = 10)), "has 12 rows; it needs one per sample .*, 10"),
    list(quote(dm(replace(model.matrix(~ group, s), 2, NA))), "1 missing or infinite value"),
    list(quote(dm(as.data.frame(model.matrix(~ group, s)))), "must be a design matrix"),
    list(quote(dm("group")), "must be a design matrix .* or a formula"),
    list(quote(dc()), "the design has 5 columns .*coef = \"groupC\""),
    list(quote(dc(coef = "groupD")), "'coef' \"groupD\" is not a column of the design"),
    list(quote(dc(coef = 6)), "'coef' must name columns of the design or number them, 1 to 5"),
    list(quote(dc(coef = c(2, 2))), "asks for \"batchb2\" twice"),
    list(quote(dc(coef = 2, contrast = "groupC - groupB")), "either 'coef' or 'contrast'"),
    list(quote(dc(contrast = "groupC - groupD")), "uses \"groupD\", which is not a column"),
    list(quote(dc(contrast = "groupB - groupB")), "is all zero"),
    list(quote(dc(contrast = "groupC * groupB")), "is not a linear combination of the design's columns"),
    list(quote(dc(contrast = "groupC - groupB + 1")), "\"groupC - groupB \\+ 1\" is not a linear combination"),
    list(quote(dc(contrast = "groupC * groupC - groupB")), "without a constant term or columns multiplied"),
    list(quote(Mirelta:::designContrasts(dm(~ 0 + age))),
         "the design has 1 column \\(\"age\"\\): say that it carries the comparison, as coef = \"age\""),
    list(quote(dc(contrast = "log(groupC)")), "may only add, subtract and scale"),
    list(quote(dc(contrast = "groupC -")), "is not one expression"),
    list(quote(dc(contrast = c(1, -1))), "one row \\(weight\\) per column of the design \\(5\\), not 2"),
    list(quote(dc(contrast = c(a = "groupB", a = "groupC"))), "repeated names \\(a\\)"),
    list(quote(dc(contrast = matrix(1, 5, 1, dimnames = list(letters[1:5], "k")))),
         "rows named \"a\", .* but the design's columns are .*: name each row by the column"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})
