# Tests of mirelta() with a design: the statistics the moderated model takes
# of each gene against limma's lmFit(), contrasts.fit() and moderated t as
# the independent reference, from every container; the two-group forms
# unchanged; several comparisons in one fit; the fold-change threshold
# against the effect posterior integrated numerically; limma::decideTests()'s
# arguments; and what is refused.

runDesign <- function(x, ..., nIter = 60, prior = mireltaPrior()) {
  mirelta(x, ..., nIter = nIter, prior = prior, threads = 1, progress = FALSE)
}

# limma's moderated t for a prior of df0 and s02 given, from its linear fit
# (genes without residual degrees of freedom take the prior alone).
limmaT <- function(coef, stdev, df, sigma, df0, s02) {
  ss <- ifelse(df > 0, df * sigma^2, 0)
  coef / (stdev * sqrt((df0 * s02 + ss) / (df0 + df)))
}

# Shifted genes for the tests of calls: 300 genes on 6 + 6 samples, the
# first 40 shifted by 2 in the comparison group, two batches across the
# groups with an effect of their own.
shiftCase <- function() {
  set.seed(17)
  G <- 300
  samples <- data.frame(batch = factor(rep(c("u", "v"), 6)),
                        group = factor(rep(c("ref", "cmp"), each = 6), c("ref", "cmp")))
  m <- matrix(rnorm(G * 12, 6, 0.5), G, dimnames = list(sprintf("g%03d", 1:G), NULL))
  m <- m + outer(rnorm(G, 0, 0.5), samples$batch == "v")
  m[1:40, samples$group == "cmp"] <- m[1:40, samples$group == "cmp"] + 2
  list(m = m, samples = samples)
}

test_that("with a design the model takes limma's statistics and moderated t, from every container", {
  skip_if_not_installed("limma")
  skip_if_not_installed("Biobase")
  skip_if_not_installed("SummarizedExperiment")
  d <- designCase()
  prior <- mireltaPrior(df0 = 3, s02 = 0.4, nullScale = 1)
  objects <- list(
    eset = Biobase::ExpressionSet(d$m, phenoData = Biobase::AnnotatedDataFrame(d$samples)),
    se = SummarizedExperiment::SummarizedExperiment(list(a = d$m), colData = d$samples),
    elist = new("EList", list(E = d$m, weights = d$w, targets = d$samples)))
  picks <- list(
    list(design = ~ batch + group, coef = "groupC"),
    list(design = ~ patient + time, coef = "timeafter"),
    list(design = ~ 0 + group, contrast = "groupC - groupB"))
  for (k in names(objects)) for (pick in picks) {
    label <- paste(k, deparse(pick$design), names(pick)[2])
    # Genes 7 and 8 cannot estimate a comparison of group B or C: one
    # warning counts them.
    fit <- withCallingHandlers(
      do.call(runDesign, c(list(objects[[k]]), pick, list(prior = prior))),
      warning = function(w) {
        expect_match(conditionMessage(w), "genes? ha(s|ve) too few measurements to estimate",
                     label = label)
        invokeRestart("muffleWarning")
      })
    X <- model.matrix(pick$design, d$samples)
    lfit <- suppressWarnings(limma::lmFit(d$m, X, weights = if (k == "elist") d$w))
    ref <- if (is.null(pick$contrast)) lfit[, pick$coef]
           else suppressWarnings(limma::contrasts.fit(
             lfit, limma::makeContrasts(contrasts = pick$contrast, levels = X)))
    st <- fit$data$stats
    expect_lt(relDiff(st$estimate, ref$coefficients[, 1]), 1e-10, label = label)
    expect_lt(relDiff(st$stdev, ref$stdev.unscaled[, 1]), 1e-10, label = label)
    expect_lt(relDiff(st$sigma, ref$sigma), 1e-10, label = label)
    expect_identical(st$df, as.double(ref$df.residual), label = label)
    s <- fit$data$moderated
    lt <- limmaT(ref$coefficients[, 1], ref$stdev.unscaled[, 1], ref$df.residual,
                 ref$sigma, 3, 0.4)
    lt <- unname(lt)
    expect_identical(s$use, is.finite(lt), label = label)
    expect_lt(max(abs(s$t[s$use] - lt[s$use])), 1e-10, label = label)
    expect_identical(unname(is.na(fit$prob)), !is.finite(lt), label = label)
    expect_equal(topGenes(fit, Inf, sort.by = "none")$logFC, unname(ref$coefficients[, 1]),
                 tolerance = 1e-12, label = label)
  }
})

test_that("gene weights enter a design's statistics as lmFit's weights of one per gene", {
  skip_if_not_installed("limma")
  d <- designCase()
  X <- model.matrix(~ batch + group, d$samples)
  gw <- exp(seq(-1, 1, length.out = nrow(d$m)))
  fit <- suppressWarnings(runDesign(d$m, design = X, coef = "groupC", weights = gw,
                                    prior = mireltaPrior(df0 = 3, s02 = 0.4, nullScale = 1)))
  ref <- suppressWarnings(limma::lmFit(d$m, X, weights = matrix(gw, nrow(d$m), ncol(d$m))))
  lt <- unname(limmaT(ref$coefficients[, "groupC"], ref$stdev.unscaled[, "groupC"],
                      ref$df.residual, ref$sigma, 3, 0.4))
  s <- fit$data$moderated
  expect_identical(s$use, is.finite(lt))
  expect_lt(max(abs(s$t[s$use] - lt[s$use])), 1e-10)
})

test_that("a formula of no variables on a matrix without annotation is lmFit's design of ones", {
  skip_if_not_installed("limma")
  d <- designCase()
  m <- unname(d$full)
  fit <- runDesign(m, ~ 1, coef = 1, prior = mireltaPrior(df0 = 3, s02 = 0.4, nullScale = 1))
  ref <- limma::lmFit(m, matrix(1, ncol(m), 1))
  lt <- unname(limmaT(ref$coefficients[, 1], ref$stdev.unscaled[, 1], ref$df.residual,
                      ref$sigma, 3, 0.4))
  expect_identical(fit$data$comparison, "(Intercept)")
  expect_lt(max(abs(fit$data$moderated$t - lt)), 1e-10)
  expect_identical(runDesign(m, matrix(1, ncol(m), 1), coef = 1, nIter = 2)$data$designLabel,
                   "a design of 1 column (\"x1\")")
  expect_equal(topGenes(fit, Inf, sort.by = "none")$logFC, unname(ref$coefficients[, 1]),
               tolerance = 1e-12)
})

test_that("the forms of two groups give the same fit whether named as groups or by their design", {
  skip_if_not_installed("Biobase")
  d <- shiftCase()
  eset <- Biobase::ExpressionSet(d$m, phenoData = Biobase::AnnotatedDataFrame(d$samples))
  X <- model.matrix(~ group, d$samples)
  forms <- list(
    group = quote(runDesign(d$m, group = d$samples$group)),
    design = quote(runDesign(d$m, X)),
    "design =" = quote(runDesign(d$m, design = X)),
    "coef by name" = quote(runDesign(d$m, design = X, coef = "groupcmp")),
    "coef by number" = quote(runDesign(d$m, design = X, coef = 2)),
    formula = quote(runDesign(eset, ~ group)),
    "an EList's design" = quote(runDesign(new("EList", list(E = d$m, design = X)))))
  fits <- lapply(forms, function(f) { set.seed(9); eval(f) })
  for (name in names(fits)[-1]) {
    expect_identical(fits[[name]]$prob, fits$group$prob, info = name)
    expect_identical(fits[[name]]$estimates, fits$group$estimates, info = name)
    expect_identical(fits[[name]]$chains, fits$group$chains, info = name)
  }
  # Named as the design's column or the comparison group.
  expect_identical(topGenes(fits[["coef by name"]], coef = "groupcmp"), topGenes(fits$group))
  expect_identical(topGenes(fits$design, coef = "cmp"), topGenes(fits$group))
  expect_error(topGenes(fits$group, coef = "ref"), "'coef' must name or number one comparison")
})

test_that("an EList's design is the design when none is given, as lmFit() takes it", {
  d <- shiftCase()
  X <- model.matrix(~ batch + group, d$samples)
  v <- new("EList", list(E = d$m, design = X, targets = d$samples))
  set.seed(9)
  own <- runDesign(v, coef = "groupcmp")
  set.seed(9)
  given <- runDesign(v, design = X, coef = "groupcmp")
  expect_identical(own$prob, given$prob)
  expect_identical(own$estimates, given$estimates)
  # A design or groups given win over it.
  byFormula <- { set.seed(9); runDesign(v, design = ~ group) }
  byGroup <- { set.seed(9); runDesign(d$m, group = d$samples$group) }
  expect_identical(byFormula$prob, byGroup$prob)
  expect_error(runDesign(v), "the design has 3 columns (\"(Intercept)\", \"batchv\", \"groupcmp\"): say which",
               fixed = TRUE)
  # The single column voom() writes without a design holds no comparison.
  v$design <- matrix(1, ncol(d$m), 1, dimnames = list(NULL, "GrandMean"))
  expect_error(runDesign(v), "give the comparison group as 'y', or the groups of the columns of 'x' as 'group'",
               fixed = TRUE)
})

test_that("several comparisons each get their own prior and shares, are picked by coef, decided side by side and continued together", {
  d <- shiftCase()
  s <- d$samples
  s$arm <- factor(rep(c("a", "b", "c"), 4))
  X <- model.matrix(~ 0 + arm, s)
  colnames(X) <- levels(s$arm)
  m <- d$m
  m[41:80, s$arm == "c"] <- m[41:80, s$arm == "c"] + 2
  set.seed(4)
  both <- runDesign(m, design = X, contrast = c("c - a", "b - a"), nIter = 80)
  set.seed(4)
  first <- runDesign(m, design = X, contrast = "c - a", nIter = 80)
  expect_identical(names(both$comparisons), c("c - a", "b - a"))
  # With a progress bar, each comparison's bar is headed by its name.
  shown <- character(0)
  set.seed(4)
  withCallingHandlers(capture.output(barred <- suppressWarnings(
    mirelta(m, design = X, contrast = c("c - a", "b - a"), nIter = 80, progress = TRUE,
            threads = 1))),
    message = function(e) {
      shown <<- c(shown, conditionMessage(e))
      invokeRestart("muffleMessage")
    })
  expect_identical(trimws(shown), c("comparison \"c - a\":", "comparison \"b - a\":"))
  expect_identical(barred$prob, both$prob)
  expect_identical(both$comparisons[["c - a"]]$prob, first$prob)
  expect_identical(unname(both$prob[, "c - a"]), unname(first$prob))
  expect_false(identical(both$comparisons[[1]]$chains[[1]]$share,
                         both$comparisons[[2]]$chains[[1]]$share))
  expect_gt(mean(both$prob[41:80, "c - a"]), 0.5)
  expect_lt(mean(both$prob[41:80, "b - a"]), 0.2)
  expect_error(topGenes(both), "holds 2 comparisons \\(\"c - a\", \"b - a\"\\).*coef =")
  expect_identical(topGenes(both, coef = "b - a"), topGenes(both$comparisons[[2]]))
  expect_identical(topGenes(both, coef = 2), topGenes(both, coef = "b - a"))
  expect_identical(as.data.frame(both, coef = 1), as.data.frame(first))
  calls <- limma::decideTests(both)
  expect_identical(colnames(calls), c("c - a", "b - a"))
  expect_identical(unname(calls@.Data[, 2]), unname(decideGenes(both, coef = "b - a")))
  expect_identical(unname(decideGenes(both)), unname(calls@.Data))
  # One gene: still genes by comparisons.
  set.seed(4)
  lone <- suppressWarnings(runDesign(m[41, , drop = FALSE], design = X,
                                     contrast = c("c - a", "b - a"), nIter = 20,
                                     prior = mireltaPrior(df0 = 3, s02 = 0.25)))
  expect_identical(dimnames(decideGenes(lone)), list("g041", c("c - a", "b - a")))
  printed <- capture.output(print(both))
  expect_true(any(grepl("2 comparisons", printed)) && any(grepl("Comparison \"b - a\"", printed)))
  expect_output(print(suppressWarnings(summary(both))), "Comparison \"b - a\"")
  more <- update(both, nIter = 20, progress = FALSE)
  expect_identical(vapply(more$comparisons, function(f) f$sweeps, 0L), c(`c - a` = 100L, `b - a` = 100L))
  expect_true(more$completed)
  # Each comparison's warnings name it (60 genes are too few to read the
  # null of either).
  warned <- character(0)
  withCallingHandlers(runDesign(m[1:60, ], design = X, contrast = c("c - a", "b - a"), nIter = 20),
                      warning = function(w) {
                        warned <<- c(warned, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_identical(warned, sprintf("comparison \"%s\": %s", c("c - a", "b - a"),
    "with 60 usable genes the data cannot say how wide the null is (at least 100 are needed to read it from the central quarter of their t): the t law itself is used, as limma does, and sample effects (batches) that widen it go unseen."))
  # The same run continued in one go.
  set.seed(4)
  long <- runDesign(m, design = X, contrast = "c - a", nIter = 80)
  expect_identical(more$comparisons[[1]]$chains[[1]]$acc,
                   update(long, nIter = 20, progress = FALSE)$chains[[1]]$acc)
})

test_that("a run of several comparisons interrupted in the first is finished by update() as one uninterrupted run", {
  d <- shiftCase()
  X <- model.matrix(~ batch + group, d$samples)
  run <- function() runDesign(d$m, design = X, coef = c("groupcmp", "batchv"), nIter = 60)
  set.seed(6)
  whole <- run()
  old <- options(mirelta.chunkSweeps = 5, mirelta.afterChunk = function(sweep)
    if (sweep >= 10) signalCondition(structure(list(message = "", call = NULL),
                                               class = c("interrupt", "condition"))))
  set.seed(6)
  expect_warning(cut <- run(), "comparison \"groupcmp\": the run was interrupted after 10 of 60 sweeps",
                 fixed = TRUE)
  options(old)
  expect_false(cut$completed)
  expect_identical(vapply(cut$comparisons, function(f) f$sweeps, 0L),
                   c(groupcmp = 10L, batchv = 0L))
  expect_error(topGenes(cut), "holds 2 comparisons")
  finished <- update(cut, progress = FALSE)
  expect_true(finished$completed)
  for (k in 1:2) {
    expect_identical(finished$comparisons[[k]]$chains, whole$comparisons[[k]]$chains)
    expect_identical(finished$comparisons[[k]]$prob, whole$comparisons[[k]]$prob)
  }
  expect_identical(finished$prob, whole$prob)
  expect_error(update(finished, progress = FALSE), "the fit is complete; give 'nIter'")
  # Sweeps added to the cut run go to every comparison, though the first
  # stays short of its target; update() then finishes it as the whole run.
  # Each warning of update() and summary() names its comparison.
  warned <- function(code) {
    seen <- character(0)
    value <- withCallingHandlers(code, warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = seen)
  }
  got <- warned(update(cut, nIter = 5, progress = FALSE))
  more <- got$value
  expect_identical(sub(": the run stopped short .*", "", got$warnings),
                   c("comparison \"groupcmp\"", "comparison \"batchv\""))
  expect_identical(vapply(more$comparisons, function(f) f$sweeps, 0L),
                   c(groupcmp = 15L, batchv = 5L))
  expect_identical(update(more, progress = FALSE)$prob, whole$prob)
  advice <- warned(summary(whole))$warnings
  expect_gt(length(advice), 0L)
  expect_match(advice, "^comparison \"(groupcmp|batchv)\": ")
})

test_that("the probability of a shift beyond lfc is the effect posterior's mass beyond it", {
  d <- shiftCase()
  for (slab in c("moment", "normal")) {
    set.seed(3)
    fit <- runDesign(d$m, design = model.matrix(~ batch + group, d$samples), coef = 3, nIter = 200,
                     prior = mireltaPrior(slab = slab))
    s <- fit$data$moderated
    q <- fit$chains[[1]]$acc / (fit$sweeps - fit$burnIn)
    for (lfc in c(0.5, 1.5)) {
      p <- Mirelta:::exceedanceProb(fit, lfc)
      for (gene in c(1, 5, 60, 200)) {
        row <- match(gene, which(s$use))
        post <- Mirelta:::effectPosterior(s, t(q[, row, drop = FALSE]), row)
        density <- function(a) vapply(a, function(x) {
          z <- (x - post$mean) / post$sd
          f <- stats::dt(z, post$df) / post$sd
          if (slab == "moment")
            f <- f * x^2 / (post$mean^2 + post$sd^2 * post$df / (post$df - 2))
          sum(post$q * f)
        }, 0)
        a <- lfc / s$scale
        beyond <- stats::integrate(density, -Inf, -a, rel.tol = 1e-10)$value +
          stats::integrate(density, a, Inf, rel.tol = 1e-10)$value
        expect_equal(p[gene], beyond, tolerance = 1e-7, label = paste(slab, lfc, gene))
      }
    }
    expect_equal(Mirelta:::exceedanceProb(fit, 1e-9), unname(fit$prob), tolerance = 1e-7)
  }
  # The tables and calls of that event: no MCSE, its Bayesian FDR down its
  # ranking, fewer calls than of any shift.
  top <- topGenes(fit, Inf, lfc = 1)
  expect_false("MCSE" %in% names(top))
  expect_equal(top$BFDR, cumsum(1 - top$Prob) / seq_along(top$Prob))
  expect_true(all(top$Prob <= fit$prob[rownames(top)] + 1e-12))
  strict <- limma::decideTests(fit, lfc = 1, p.value = 0.01)
  expect_identical(unname(strict@.Data[, 1]), unname(decideGenes(fit, fdr = 0.01, lfc = 1)))
  expect_identical(unname(limma::decideTests(fit, fdr = 0.01, lfc = 1)@.Data), unname(strict@.Data))
  expect_lt(sum(strict != 0), sum(limma::decideTests(fit) != 0))
  expect_gt(sum(strict[1:40, ] != 0), 0)
})

test_that("limma::decideTests() of several comparisons calls each within its own Bayesian FDR, or all in one list", {
  d <- shiftCase()
  s <- d$samples
  m <- d$m
  m[41:60, s$batch == "v"] <- m[41:60, s$batch == "v"] - 1.5
  set.seed(8)
  fit <- runDesign(m, design = model.matrix(~ batch + group, s), coef = c("groupcmp", "batchv"),
                   nIter = 100)
  global <- limma::decideTests(fit, method = "global", p.value = 0.1)
  # The pooled list by hand: every gene's every comparison ranked by
  # probability (ties by log odds), cut where the running mean of the
  # spike's probabilities passes 0.1.
  prob <- c(fit$comparisons[[1]]$prob, fit$comparisons[[2]]$prob)
  odds <- c(fit$comparisons[[1]]$estimates$LogOdds, fit$comparisons[[2]]$estimates$LogOdds)
  spike <- c(fit$comparisons[[1]]$estimates$NullProb, fit$comparisons[[2]]$estimates$NullProb)
  o <- order(-prob, -odds)
  k <- max(which(cumsum(spike[o]) / seq_along(o) <= 0.1))
  expect_identical(which(global@.Data != 0), sort(o[seq_len(k)]))
  shift <- c(fit$comparisons[[1]]$estimates$Shift, fit$comparisons[[2]]$estimates$Shift)
  expect_identical(as.vector(global@.Data[global@.Data != 0]), as.integer(sign(shift[sort(o[seq_len(k)])])))
  separate <- limma::decideTests(fit, p.value = 0.1)
  expect_identical(unname(separate@.Data[, 2]), unname(decideGenes(fit, fdr = 0.1, coef = "batchv")))

  # A coefficient's number is its column of the design ((Intercept),
  # batchv, groupcmp), as mirelta(coef = ) took it and topTable reads it,
  # whatever its place in the fit; a column the fit does not hold is refused.
  expect_identical(topGenes(fit, coef = 3), topGenes(fit, coef = "groupcmp"))
  expect_identical(decideGenes(fit, coef = 2), decideGenes(fit, coef = "batchv"))
  expect_error(topGenes(fit, coef = 1),
               "'coef' must name or number one comparison of the fit: \"groupcmp\", \"batchv\" (or the design's columns 3 and 2)",
               fixed = TRUE)
  set.seed(8)
  one <- runDesign(m, design = model.matrix(~ batch + group, s), coef = 3, nIter = 20)
  expect_identical(topGenes(one, coef = 3), topGenes(one))
  expect_identical(topGenes(one, coef = 1), topGenes(one))
})

test_that("what a design, limma::decideTests() and lfc cannot take is refused, naming the argument", {
  d <- shiftCase()
  unknown <- d$samples
  unknown$batch[2] <- NA
  set.seed(1)
  fit <- runDesign(d$m, design = model.matrix(~ batch + group, d$samples), coef = "groupcmp")
  two <- runDesign(d$m[, 1:6], d$m[, 7:12], model = "pointwise", nIter = 20)
  cases <- list(
    list(quote(limma::decideTests(fit, adjust.method = "BH")), "'adjust.method' does not apply"),
    list(quote(limma::decideTests(fit, method = "nestedF")), "'method' \"nestedF\" tests limma's F statistic"),
    list(quote(limma::decideTests(fit, method = "hierarchical")), "\"hierarchical\" tests limma's F statistic"),
    list(quote(limma::decideTests(fit, method = "both")), "'method' must be one of \"separate\", \"global\""),
    list(quote(limma::decideTests(fit, p.value = 0.01, fdr = 0.05)), "as 'p.value' or as 'fdr', not both"),
    list(quote(limma::decideTests(fit, p.value = 2)), "'p.value' must be one number from 0 to 1"),
    list(quote(limma::decideTests(fit, pvalue = 0.01)), "does not take 'pvalue'"),
    list(quote(topGenes(fit, lfc = -1)), "'lfc' must be one finite number, 0 or more"),
    list(quote(decideGenes(fit, lfc = c(1, 2))), "'lfc' must be one finite number"),
    list(quote(topGenes(two, lfc = 1)), "the \"pointwise\" model does not give"),
    list(quote(topGenes(fit, coef = "batchv")), "'coef' must name or number one comparison of the fit: \"groupcmp\""),
    list(quote(runDesign(d$m, design = model.matrix(~ batch + group, d$samples), coef = 3,
                         model = "marginal")),
         "the \"pointwise\" and \"marginal\" models compare two groups"),
    list(quote(runDesign(d$m, design = model.matrix(~ batch + group, d$samples), coef = 3,
                         prior = mireltaPrior(factors = "auto"))),
         "'prior$factors' (latent array factors) applies to the comparison of two groups"),
    list(quote(runDesign(d$m, group = d$samples$group, coef = "groupcmp")),
         "'coef' picks a coefficient of a design: give the design as 'design'"),
    list(quote(runDesign(d$m, model.matrix(~ batch + group, d$samples)[-1, ], coef = "groupcmp")),
         "'y' (given with 'coef', so read as the design) has 11 rows; it needs one per sample (column of the data), 12"),
    list(quote(runDesign(d$m, design = model.matrix(~ batch + group, unknown), coef = "groupcmp")),
         "'design' has 11 rows; it needs one per sample (column of the data), 12: model.matrix() leaves out the samples with a missing value (NA) in its variables; give every sample a value, or drop those samples from the data too"),
    list(quote(runDesign(d$m, model.matrix(~ batch, unknown))),
         "'y' (made by model.matrix(), so read as a design) has 11 rows; it needs one per sample (column of the data), 12: model.matrix() leaves out"),
    list(quote(runDesign(d$m, group = model.matrix(~ batch, unknown))),
         "'group' (a design matrix) has 11 rows; it needs one per sample (column of the data), 12: model.matrix() leaves out"),
    list(quote(runDesign(d$m, as.data.frame(model.matrix(~ group, d$samples)), contrast = c(0, 1))),
         "'y' (given with 'contrast', so read as the design) must be a design matrix"),
    list(quote(runDesign(d$m, d$m, design = model.matrix(~ group, d$samples))),
         "give the design as 'design', or the comparison as 'y' or 'group', not both"),
    list(quote(runDesign(d$m, design = model.matrix(~ batch + group, d$samples))),
         "the design has 3 columns (\"(Intercept)\", \"batchv\", \"groupcmp\"): say which"))
  for (case in cases) {
    message <- errorOf(case[[1]])
    expect_match(message, case[[2]], fixed = TRUE, info = deparse(case[[1]])[1])
  }
})

test_that("a design fit damaged by hand is refused before it is read or continued", {
  d <- shiftCase()
  X <- model.matrix(~ 0 + group, d$samples)
  set.seed(2)
  both <- runDesign(d$m, design = X, contrast = c("groupcmp - groupref", "groupref"))
  one <- both$comparisons[[1]]
  one$data$stats$estimate <- one$data$stats$estimate[-1]
  expect_error(topGenes(one), "its genes' statistics are not 300 per statistic")
  broken <- both
  broken$comparisons[[2]]$data$design <- X[-1, ]
  expect_error(update(broken, nIter = 5), "comparison \"groupref\": its data are not the measurements with a design")
  broken <- both
  broken$comparisons[[2]]$genes <- rev(both$genes)
  expect_error(limma::decideTests(broken), "its comparisons do not hold the same genes")
})
