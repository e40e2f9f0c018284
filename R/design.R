# Linear models of the genes for any full-rank design, as limma's lmFit and
# contrasts.fit give them: each gene's weighted least-squares fit over the
# measurements it has, and from it the estimate and unscaled standard
# deviation of chosen coefficients or contrasts, the residual degrees of
# freedom and standard deviation, and the mean level. These are all the
# moderated model takes of a gene.

# --- the design -----------------------------------------------------------------

# The design as a numeric matrix with one row per sample and named columns:
# a matrix as given, or a formula whose variables are columns of the sample
# annotation `samples` (a data frame or NULL) or, failing that, variables
# where the formula was written. A design that is not of full rank is
# refused, naming the columns that are combinations of the ones before.
designMatrix <- function(design, samples, nSamples, who = "'design'") {
  if (inherits(design, "formula")) {
    X <- formulaDesign(design, samples, nSamples, who)
  } else {
    if (is.data.frame(design) || !is.matrix(design) || !is.numeric(design))
      stopArg("%s must be a design matrix (numeric, one row per sample, as model.matrix() gives) or a formula over the sample annotation such as ~ batch + group, not %s",
              who, if (is.matrix(design)) paste("a", typeof(design), "matrix")
                   else describeClass(design))
    X <- design
  }
  if (nrow(X) != nSamples)
    stopArg("%s has %d rows; it needs one per sample (column of the data), %d%s",
            who, nrow(X), nSamples,
            if (nrow(X) < nSamples && !is.null(attr(X, "assign")))
              paste(": model.matrix() leaves out the samples with a missing value (NA) in its",
                    "variables; give every sample a value, or drop those samples from the data too")
            else "")
  if (ncol(X) < 1L) stopArg("%s has no columns", who)
  bad <- sum(!is.finite(X))
  if (bad > 0)
    stopArg("%s has %s; every entry must be a finite number",
            who, plural(bad, "missing or infinite value"))
  names <- colnames(X)
  if (is.null(names)) names <- rep("", ncol(X))
  unnamed <- is.na(names) | names == ""
  names[unnamed] <- paste0("x", which(unnamed))
  if (anyDuplicated(names))
    stopArg("%s has repeated column names (%s); coefficients are picked by name, so make them unique",
            who, names[anyDuplicated(names)])
  contrasts <- attr(X, "contrasts")
  X <- matrix(as.double(X), nrow(X), ncol(X), dimnames = list(NULL, names))
  # model.matrix() names the factors behind its columns; the design of two
  # groups takes its groups' names from them.
  if (!is.null(contrasts)) attr(X, "contrasts") <- contrasts
  aliased <- aliasedColumns(X)
  if (length(aliased) == 1L)
    stopArg("%s is not of full rank: column \"%s\" is a linear combination of the columns before it, so its coefficient cannot be estimated; drop that column",
            who, aliased)
  if (length(aliased) > 1L)
    stopArg("%s is not of full rank: columns %s are linear combinations of the columns before them, so their coefficients cannot be estimated; drop those columns",
            who, paste0('"', aliased, '"', collapse = ", "))
  X
}

# The columns of X that its QR decomposition (with lm.fit's tolerance) finds
# to be combinations of the columns before them.
aliasedColumns <- function(X) {
  q <- qr(X)
  if (q$rank == ncol(X)) character(0)
  else colnames(X)[sort(q$pivot[(q$rank + 1L):ncol(X)])]
}

# model.matrix() of a one-sided formula over the sample annotation; levels
# that no sample has are dropped (they would give all-zero columns). A
# factor's own contrasts (contrasts(f) <- contr.sum) are kept, as
# model.matrix() codes the factor by them; they cannot outlive dropped
# levels, so a factor with both is refused.
formulaDesign <- function(f, samples, nSamples, who) {
  if (length(f) == 3L)
    stopArg("%s is a formula with a response (%s); give its right-hand side only, e.g. ~ batch + group",
            who, paste(deparse(f[[2]]), collapse = " "))
  env <- environment(f)
  if (is.null(env)) env <- globalenv()
  vars <- formulaVariables(f)
  # A variable found where the formula was written is a value, not a
  # function that happens to share its name (time, length).
  known <- vars %in% names(samples) |
    vapply(vars, function(v) exists(v, envir = env) && !is.function(get(v, envir = env)),
           logical(1))
  if (!all(known))
    stopArg("%s uses %s, found neither among the columns of the sample annotation (%s) nor where the formula was written",
            who, paste0('"', vars[!known], '"', collapse = ", "),
            if (is.null(samples) || ncol(samples) == 0L) "the data have none"
            else paste0('"', names(samples), '"', collapse = ", "))
  # A formula of no variables (~ 1, the one-sample design of log-ratios)
  # takes its rows from the samples themselves.
  data <- if (!is.null(samples)) samples
          else if (length(vars)) env
          else data.frame(row.names = seq_len(nSamples))
  mf <- tryCatch(
    stats::model.frame(f, data = data, na.action = stats::na.pass),
    error = function(e)
      stopArg("%s cannot be evaluated over the samples: %s", who, conditionMessage(e)))
  if (nrow(mf) != nSamples)
    stopArg("%s gives %d rows; it needs one per sample (column of the data), %d",
            who, nrow(mf), nSamples)
  missing <- vapply(mf, function(v) sum(is.na(v)), numeric(1))
  if (any(missing > 0))
    stopArg("%s: %s has %s; give every sample a value, or drop the samples without one",
            who, paste0('"', names(mf)[missing > 0][1], '"'),
            plural(missing[missing > 0][1], "missing value"))
  for (j in seq_along(mf)) {
    v <- mf[[j]]
    if (!is.factor(v)) next
    unused <- setdiff(levels(v), levels(droplevels(v)))
    if (!length(unused)) next
    if (!is.null(attr(v, "contrasts")))
      stopArg("%s: \"%s\" has levels that no sample has (%s) and contrasts of its own, which cover those levels; drop the levels (droplevels()) and set its contrasts again",
              who, names(mf)[j], paste0('"', unused, '"', collapse = ", "))
    mf[[j]] <- droplevels(v)
  }
  stats::model.matrix(f, mf)
}

# The variables a formula reads: all.vars() less the names that follow $
# or @ (targets$group reads targets, not a variable "group").
formulaVariables <- function(f) {
  walk <- function(e) {
    if (is.name(e)) return(as.character(e))
    if (!is.call(e)) return(character(0))
    if (identical(e[[1]], as.name("$")) || identical(e[[1]], as.name("@")))
      return(walk(e[[2]]))
    unlist(lapply(as.list(e)[-1], walk))
  }
  unique(walk(f[[length(f)]]))
}

# --- coefficients and contrasts -------------------------------------------------

# The coefficients or contrasts of X that a fit reports, as a matrix with a
# row per column of X and a column per contrast (makeContrasts' layout);
# attribute "coef" holds, for each column, the coefficient it picks (NA for
# a contrast). `coef` names or numbers columns of X; `contrast` is a contrast
# matrix or vector, or character expressions in the column names such as
# "trtB - trtA". A design of an intercept and one other column defaults
# to that column's coefficient.
designContrasts <- function(X, coef = NULL, contrast = NULL) {
  names <- colnames(X)
  p <- ncol(X)
  if (!is.null(coef) && !is.null(contrast))
    stopArg("give either 'coef' or 'contrast', not both")
  if (is.null(coef) && is.null(contrast)) {
    if (p == 1L)
      stopArg("the design has 1 column (\"%s\"): say that it carries the comparison, as coef = \"%s\" (or coef = 1)",
              names, names)
    if (p != 2L || !all(X[, 1] == 1))
      stopArg("the design has %d columns (%s): say which carries the comparison, as coef = \"%s\" (a name or number, several allowed) or contrast = (an expression such as \"%s - %s\", or a contrast matrix)",
              p, paste0('"', names, '"', collapse = ", "), names[p],
              names[p], names[p - 1L])
    coef <- 2L
  }
  if (!is.null(coef)) return(coefContrasts(coef, names))
  C <- if (is.character(contrast)) expressionContrasts(contrast, names)
       else numericContrasts(contrast, names)
  zero <- colSums(C != 0) == 0
  if (any(zero))
    stopArg("'contrast' \"%s\" is all zero; a contrast needs a coefficient other than 0",
            colnames(C)[zero][1])
  if (anyDuplicated(colnames(C)))
    stopArg("'contrast' has repeated names (%s); name each contrast once",
            colnames(C)[anyDuplicated(colnames(C))])
  attr(C, "coef") <- rep(NA_integer_, ncol(C))
  C
}

coefContrasts <- function(coef, names) {
  p <- length(names)
  if (is.character(coef)) {
    unknown <- coef[is.na(coef) | !coef %in% names]
    if (length(unknown))
      stopArg("'coef' \"%s\" is not a column of the design; its columns are %s",
              unknown[1], paste0('"', names, '"', collapse = ", "))
    coef <- match(coef, names)
  } else if (!is.numeric(coef) || length(coef) < 1L || anyNA(coef) ||
             any(coef != trunc(coef)) || any(coef < 1 | coef > p))
    stopArg("'coef' must name columns of the design or number them, 1 to %d", p)
  if (length(coef) < 1L) stopArg("'coef' is empty; name at least one column of the design")
  coef <- as.integer(coef)
  if (anyDuplicated(coef))
    stopArg("'coef' asks for \"%s\" twice; ask for each coefficient once",
            names[coef[anyDuplicated(coef)]])
  C <- diag(p)[, coef, drop = FALSE]
  dimnames(C) <- list(names, names[coef])
  attr(C, "coef") <- coef
  C
}

# Each expression evaluated with every column name standing for its unit
# vector, as makeContrasts() does; only sums, differences and multiples of
# the columns are contrasts.
expressionContrasts <- function(contrast, names) {
  p <- length(names)
  if (length(contrast) < 1L || anyNA(contrast))
    stopArg("'contrast' must be one or more expressions in the design's columns, e.g. \"%s\"",
            paste(names[p], "-", names[max(1L, p - 1L)]))
  units <- lapply(seq_len(p), function(j) replace(numeric(p), j, 1))
  env <- list2env(stats::setNames(units, names), parent = baseenv())
  values <- probeValues(p)
  probe <- list2env(stats::setNames(as.list(values), names), parent = baseenv())
  labels <- names(contrast)
  if (is.null(labels)) labels <- rep("", length(contrast))
  labels[labels == ""] <- contrast[labels == ""]
  C <- vapply(contrast, function(text) {
    expr <- tryCatch(parse(text = text, keep.source = FALSE),
                     error = function(e) NULL)
    if (length(expr) != 1L)
      stopArg("'contrast' \"%s\" is not one expression in the design's columns (%s); names that are not syntactic go in backticks, e.g. `(Intercept)`",
              text, paste0('"', names, '"', collapse = ", "))
    expr <- expr[[1]]
    vars <- all.vars(expr)
    unknown <- setdiff(vars, names)
    if (length(unknown))
      stopArg("'contrast' \"%s\" uses \"%s\", which is not a column of the design; its columns are %s",
              text, unknown[1], paste0('"', names, '"', collapse = ", "))
    ops <- setdiff(all.names(expr), vars)
    if (!all(ops %in% c("+", "-", "*", "/", "(")))
      stopArg("'contrast' \"%s\" may only add, subtract and scale the design's columns (+ - * / and brackets)",
              text)
    v <- eval(expr, env)
    # A linear combination gives at any values of the columns the sum of
    # its weights times them; a constant term, or columns multiplied by
    # each other, would not (on the unit vectors alone they pass unseen:
    # "B - A + 1" adds 1 to every weight, "B * A" is all zero).
    linear <- is.numeric(v) && length(v) == p && all(is.finite(v))
    if (linear) {
      at <- eval(expr, probe)
      linear <- length(at) == 1L &&
        isTRUE(abs(at - sum(v * values)) <= 1e-8 * (1 + sum(abs(v * values))))
    }
    if (!linear)
      stopArg("'contrast' \"%s\" is not a linear combination of the design's columns: it may add and subtract columns and multiply or divide them by numbers, without a constant term or columns multiplied or divided by each other",
              text)
    v
  }, numeric(p), USE.NAMES = FALSE)
  C <- matrix(C, p, length(contrast), dimnames = list(names, labels))
  C
}

# Values of p columns at which a product of them, or a constant term, is
# not a linear combination of them: none 0 or 1, none a rational multiple
# of another.
probeValues <- function(p) exp(seq_len(p) / 7)

# A contrast vector or matrix: rows in the order of the design's columns
# (reordered by row names when they are those columns in another order).
numericContrasts <- function(contrast, names) {
  p <- length(names)
  if (!is.numeric(contrast))
    stopArg("'contrast' must be a contrast matrix (a row per column of the design, as makeContrasts() gives), a vector of %d weights, or expressions such as \"%s\"",
            p, paste(names[p], "-", names[max(1L, p - 1L)]))
  if (is.null(dim(contrast))) {
    rows <- names(contrast)
    contrast <- matrix(contrast, ncol = 1L, dimnames = list(rows, "contrast"))
  }
  if (length(dim(contrast)) != 2L || nrow(contrast) != p)
    stopArg("'contrast' must have one row (weight) per column of the design (%d), not %d",
            p, if (length(dim(contrast)) == 2L) nrow(contrast) else NA_integer_)
  rows <- rownames(contrast)
  # makeContrasts() renames the column "(Intercept)" to "Intercept".
  if (!is.null(rows) && "(Intercept)" %in% names && !"Intercept" %in% names)
    rows[rows == "Intercept"] <- "(Intercept)"
  if (!is.null(rows) && !identical(rows, names)) {
    if (!setequal(rows, names) || anyDuplicated(rows))
      stopArg("'contrast' has rows named %s, but the design's columns are %s: name each row by the column it weighs, or leave the rows unnamed to take them in the design's order",
              paste0('"', rows, '"', collapse = ", "), paste0('"', names, '"', collapse = ", "))
    contrast <- contrast[match(names, rows), , drop = FALSE]
  }
  if (!all(is.finite(contrast))) stopArg("'contrast' has missing or infinite weights")
  labels <- colnames(contrast)
  if (is.null(labels)) labels <- rep("", ncol(contrast))
  labels[is.na(labels) | labels == ""] <- paste0("contrast", which(is.na(labels) | labels == ""))
  if (ncol(contrast) == 1L && labels == "contrast1") labels <- "contrast"
  matrix(as.double(contrast), p, ncol(contrast), dimnames = list(names, labels))
}

# --- the genes' fits ------------------------------------------------------------

# Each gene's (row's) weighted least-squares fit of m (genes by samples,
# NA where missing) to the design X, as limma's lmFit: w is NULL, one weight
# per sample (array weights) or a matrix of m's shape (observation weights;
# a weight of 0 or NA leaves its measurement out). Gives the coefficients
# and their unscaled standard deviations (genes by coefficients, NA for a
# coefficient the gene's measurements cannot estimate), the residual degrees
# of freedom and standard deviation (NA without residual degrees of
# freedom), the mean level over the measurements (limma's Amean) and the
# design's unscaled covariance of the coefficients (limma's
# cov.coefficients: weighted where every gene has the same weights and all
# its measurements, else of the unweighted design). `arrays` says that a
# matrix w holds one weight per sample in every row (limma's array
# weights): on complete data the covariance is then the weighted design's.
linearFit <- function(m, X, w = NULL, arrays = FALSE) {
  if (length(aliasedColumns(X)) > 0L)
    stop("linearFit() needs a design of full rank (designMatrix() checks it)")
  Amean <- presentMeans(m)
  if (!is.null(w) && is.null(dim(w)) && any(w <= 0 | is.na(w)))
    w <- matrix(w, nrow(m), ncol(m), byrow = TRUE)
  if (is.matrix(w)) m[is.na(w) | w <= 0] <- NA
  fit <- if (!anyNA(m) && !is.matrix(w)) uniformFit(m, X, w)
         else geneFits(m, X, w)
  if (arrays && is.matrix(w) && !anyNA(m)) fit$cov <- weightedCovariance(X, w[1, ], fit$cov)
  dimnames(fit$coefficients) <- dimnames(fit$stdev) <- list(rownames(m), colnames(X))
  fit$Amean <- Amean
  fit
}

# The unscaled covariance of the coefficients of X under one weight per
# sample w (all above 0); `otherwise` where the weights leave the weighted
# design numerically deficient.
weightedCovariance <- function(X, w, otherwise) {
  d <- weightedDesign(X, w)
  if (is.null(d)) otherwise else tcrossprod(d$Rinv)
}

# The QR decomposition of X weighted by one weight per sample w (NULL: of
# X itself), its samples' square-root weights sw and the inverse of its R;
# NULL where the weights leave the weighted design numerically deficient.
weightedDesign <- function(X, w) {
  sw <- if (is.null(w)) rep(1, nrow(X)) else sqrt(as.double(w))
  q <- qr(X * sw)
  if (q$rank < ncol(X)) return(NULL)
  list(q = q, sw = sw, Rinv = backsolve(qr.R(q), diag(ncol(X))))
}

# Every gene measured on every sample with the same weights: one QR
# decomposition of the (weighted) design serves all genes.
uniformFit <- function(m, X, w) {
  G <- nrow(m); n <- ncol(m); p <- ncol(X)
  d <- weightedDesign(X, w)
  # Weights far apart can leave the weighted design numerically deficient:
  # then the genes are fitted as with weights of their own.
  if (is.null(d)) return(geneFits(m, X, matrix(as.double(w), G, n, byrow = TRUE)))
  Q <- qr.Q(d$q)
  Rinv <- d$Rinv
  Y <- if (is.null(w)) m else m * rep(d$sw, each = G)
  E <- Y %*% Q
  df <- n - p
  sigma <- if (df > 0) sqrt(rowSums((Y - E %*% t(Q))^2) / df) else rep(NA_real_, G)
  list(coefficients = E %*% t(Rinv),
       stdev = matrix(sqrt(rowSums(Rinv^2)), G, p, byrow = TRUE),
       df = rep(as.double(df), G), sigma = sigma,
       cov = tcrossprod(Rinv))
}

# Genes with missing values or observation weights of their own. With
# X = Q R the design's QR decomposition, gene i's fit solves the normal
# equations of Q under its weights, M_i gamma = Q' W_i y_i with
# M_i = Q' W_i Q, by a Cholesky factorisation run for a block of genes at
# once (each step one vector operation over the genes); the coefficients are
# R^-1 gamma and their unscaled covariance R^-1 M_i^-1 R^-T. M_i is as well
# conditioned as the gene's weights and missing values leave the design
# (M_i = I for complete unweighted data), and the solution's relative error
# is within its condition number times the rounding unit; a gene whose M_i
# could have a condition number above 1e5 (by the bound tr(M) tr(M^-1)),
# or that its measurements leave singular, is fitted on its own by lm.wfit,
# as limma fits every such gene, which also finds the coefficients it cannot
# estimate.
conditionLimit <- 1e5

geneFits <- function(m, X, w) {
  G <- nrow(m); n <- ncol(m); p <- ncol(X)
  W <- if (is.null(w)) matrix(1, G, n)
       else if (is.matrix(w)) w
       else matrix(as.double(w), G, n, byrow = TRUE)
  W[is.na(m) | is.na(W)] <- 0
  y <- m
  y[W == 0] <- 0
  q <- qr(X)
  Q <- qr.Q(q)
  Rinv <- backsolve(qr.R(q), diag(p))
  tRinv <- t(Rinv)
  # The lower triangle of M, column by column: entry (k, j), k >= j, is
  # column packed[k, j] of QQ, whose rows are the samples' Q_k Q_j.
  pairs <- which(lower.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  packed <- matrix(0L, p, p)
  packed[pairs] <- seq_len(nrow(pairs))
  QQ <- Q[, pairs[, 1], drop = FALSE] * Q[, pairs[, 2], drop = FALSE]
  identity <- as.double(pairs[, 1] == pairs[, 2])
  # Without observation weights M is the identity less the missing
  # samples' terms, a sum over the missing values only.
  missingOnly <- is.null(w) || !is.matrix(w) && all(w == 1)
  coefficients <- stdev <- matrix(NA_real_, G, p)
  sigma <- rep(NA_real_, G)
  nObs <- rowSums(W > 0)
  df <- pmax(0, nObs - p)
  alone <- nObs < p
  block <- max(256L, as.integer(4e6 %/% (p * p)))
  for (first in seq.int(1L, G, by = block)) {
    rows <- first:min(G, first + block - 1L)
    Wb <- W[rows, , drop = FALSE]
    yb <- y[rows, , drop = FALSE]
    if (missingOnly) {
      # Built transposed, a column per gene, so that each sample's genes
      # are whole columns.
      tM <- matrix(identity, length(identity), length(rows))
      for (s in seq_len(n)) {
        gone <- which(Wb[, s] == 0)
        if (length(gone)) tM[, gone] <- tM[, gone, drop = FALSE] - QQ[s, ]
      }
      M <- t(tM)
    } else M <- Wb %*% QQ
    ch <- blockInverseFactor(M, packed)
    # gamma = Linv' Linv b, Linv lower triangular (row i in Linv[[i]]).
    b <- (Wb * yb) %*% Q
    gamma <- matrix(0, length(rows), p)
    v <- matrix(0, length(rows), p)
    for (i in seq_len(p)) {
      li <- ch$Linv[[i]]
      head <- seq_len(i)
      gamma[, head] <- gamma[, head] + li * rowSums(li * b[, head, drop = FALSE])
      v[, head] <- v[, head] + (li %*% tRinv[head, head, drop = FALSE])^2
    }
    coefficients[rows, ] <- gamma %*% tRinv
    stdev[rows, ] <- sqrt(v)
    rss <- rowSums(Wb * (yb - gamma %*% t(Q))^2)
    sigma[rows] <- ifelse(df[rows] > 0, sqrt(rss / pmax(1, df[rows])), NA_real_)
    alone[rows] <- alone[rows] | !ch$ok
  }
  for (i in which(alone)) {
    one <- singleFit(y[i, ], X, W[i, ])
    coefficients[i, ] <- one$coefficients
    stdev[i, ] <- one$stdev
    df[i] <- one$df
    sigma[i] <- one$sigma
  }
  list(coefficients = coefficients, stdev = stdev, df = as.double(df),
       sigma = sigma, cov = tcrossprod(Rinv))
}

# For a block of genes' symmetric p x p matrices M, a row per gene holding
# the lower triangle (entry (k, j) in column packed[k, j]), the inverse of
# each one's Cholesky factor L (M = L L'): Linv[[i]] holds row i of every
# gene's L^-1, its entries 1 to i. `ok` is FALSE for a gene whose M is not
# safely positive definite: a pivot not above 0, or a condition bound
# tr(M) tr(M^-1) above conditionLimit.
blockInverseFactor <- function(M, packed) {
  G <- nrow(M)
  p <- nrow(packed)
  # L[[j]] holds column j of every gene's L, its entries j to p.
  L <- vector("list", p)
  ok <- rep(TRUE, G)
  for (j in seq_len(p)) {
    below <- j:p
    col <- M[, packed[below, j], drop = FALSE]
    for (k in seq_len(j - 1L))
      col <- col - L[[k]][, below - k + 1L, drop = FALSE] * L[[k]][, j - k + 1L]
    pivot <- col[, 1]
    good <- is.finite(pivot) & pivot > 0
    ok <- ok & good
    pivot[!good] <- 1
    L[[j]] <- col / sqrt(pivot)
  }
  # Row i of L^-1: (e_i - sum_{k<i} L[i, k] Linv[k, ]) / L[i, i].
  Linv <- vector("list", p)
  traceInv <- 0
  for (i in seq_len(p)) {
    row <- matrix(0, G, i)
    row[, i] <- 1
    for (k in seq_len(i - 1L)) {
      head <- seq_len(k)
      row[, head] <- row[, head] - L[[k]][, i - k + 1L] * Linv[[k]]
    }
    row <- row / L[[i]][, 1]
    Linv[[i]] <- row
    traceInv <- traceInv + rowSums(row^2)
  }
  traceM <- rowSums(M[, diag(packed), drop = FALSE])
  ok <- ok & is.finite(traceInv) & traceM * traceInv <= conditionLimit
  list(Linv = Linv, ok = ok)
}

# One gene's fit by lm.wfit over its measurements (weights above 0), as
# limma's gene-by-gene fit; coefficients it cannot estimate are NA.
singleFit <- function(y, X, w) {
  p <- ncol(X)
  out <- list(coefficients = rep(NA_real_, p), stdev = rep(NA_real_, p),
              df = 0, sigma = NA_real_)
  obs <- w > 0
  if (!any(obs)) return(out)
  f <- stats::lm.wfit(X[obs, , drop = FALSE], y[obs], w[obs])
  est <- !is.na(f$coefficients)
  out$coefficients <- unname(f$coefficients)
  out$stdev[est] <- sqrt(diag(chol2inv(f$qr$qr, size = f$rank)))
  out$df <- f$df.residual
  if (f$df.residual > 0)
    out$sigma <- sqrt(mean(f$effects[-seq_len(f$rank)]^2))
  out
}

# The estimates and unscaled standard deviations of the contrasts C
# (designContrasts) from a linearFit. A picked coefficient is the fit's own;
# a contrast combines the genes' unscaled standard deviations with the
# correlation of the design's coefficients, as limma's contrasts.fit does
# (exact where the coefficients are uncorrelated, or every gene is fitted
# alike; otherwise limma's approximation, kept so that the statistics are
# limma's). A contrast that puts weight on a coefficient the gene cannot
# estimate is NA.
contrastFit <- function(fit, C) {
  B <- fit$coefficients
  S <- fit$stdev
  lost <- is.na(B)
  B[lost] <- 0
  S[lost] <- Inf
  R <- stats::cov2cor(fit$cov)
  estimate <- B %*% C
  stdev <- vapply(seq_len(ncol(C)), function(k) {
    used <- C[, k] != 0
    A <- S[, used, drop = FALSE] * rep(C[used, k], each = nrow(S))
    sqrt(rowSums((A %*% R[used, used, drop = FALSE]) * A))
  }, numeric(nrow(S)))
  stdev <- matrix(stdev, nrow(S), ncol(C))
  pick <- attr(C, "coef")
  for (k in which(!is.na(pick))) {
    estimate[, k] <- fit$coefficients[, pick[k]]
    stdev[, k] <- fit$stdev[, pick[k]]
  }
  gone <- !is.finite(stdev)
  estimate[gone] <- NA_real_
  stdev[gone] <- NA_real_
  dimnames(estimate) <- dimnames(stdev) <- list(rownames(fit$coefficients), colnames(C))
  list(estimate = estimate, stdev = stdev)
}

# What the moderated model takes of each gene for each contrast of C: the
# estimate, its unscaled standard deviation, the residual degrees of
# freedom and standard deviation and the mean level; one warning counts
# the genes whose measurements cannot estimate a contrast (their estimates
# are NA).
designStats <- function(m, X, C, w = NULL, arrays = FALSE) {
  fit <- linearFit(m, X, w, arrays)
  cf <- contrastFit(fit, C)
  lost <- colSums(is.na(cf$estimate))
  none <- lost == nrow(cf$estimate)
  if (any(none))
    stopArg("no gene has the measurements to estimate %s (each lacks one where the design needs it): there is nothing to compare; check the missing values (NA) of 'x' against the design",
            paste0('"', colnames(C)[none], '"', collapse = ", "))
  if (any(lost > 0)) {
    genes <- sum(rowSums(is.na(cf$estimate)) > 0)
    which <- if (ncol(C) == 1L) sprintf("\"%s\"", colnames(C))
             else paste(sprintf("\"%s\" for %d", colnames(C)[lost > 0], lost[lost > 0]),
                        collapse = ", ")
    warning(sprintf("%s too few measurements to estimate %s (no measurement left where the design needs one); %s NA",
                    plural(genes, "gene has", "genes have"), which,
                    if (genes == 1) "its results are" else "their results are"), call. = FALSE)
  }
  list(estimate = cf$estimate, stdev = cf$stdev, df = fit$df, sigma = fit$sigma,
       Amean = fit$Amean)
}

# The residuals of genes `rows` of m (every one measured on every sample)
# from the design X, unweighted: what the samples' own effects leave apart
# from every coefficient of the design, on nrow(X) - ncol(X) degrees of
# freedom.
designResiduals <- function(m, X, rows) {
  Q <- qr.Q(qr(X))
  Y <- m[rows, , drop = FALSE]
  Y - (Y %*% Q) %*% t(Q)
}

# --- the data of a design ---------------------------------------------------------

# What mirelta() keeps of measurements with a design: the measurements m
# and observation weights wm (NULL, or of m's shape), the design X and its
# contrasts C (designContrasts()), the genes' statistics for every contrast
# (designStats()) and the design as the user wrote it, for the messages.
# `xs` is asMeasurements()'s answer.
designData <- function(xs, X, coef, contrast, label) {
  C <- designContrasts(X, coef, contrast)
  m <- xs$m
  if (nrow(m) < 1L) stopArg("'x' has no genes (rows)")
  checkInfinite(m, "x")
  warnNotLogged(list(x = xs))
  genes <- repairNames(rownames(m), "x")
  if (is.null(genes)) genes <- sprintf("gene%d", seq_len(nrow(m)))
  stats <- designStats(m, X, C, xs$w, isTRUE(xs$arrayWeights))
  m <- withoutDimnames(m)
  w <- xs$w
  if (!is.null(w)) w <- withoutDimnames(w)
  genelist <- xs$genelist
  if (!is.null(genelist)) rownames(genelist) <- NULL
  list(m = m, wm = w, design = X, contrasts = C, stats = stats, designLabel = label,
       genes = genes, groups = NULL, genelist = genelist, sources = c("x", "x"))
}

# How the design is named in messages and printed fits: the formula as
# written, or the design matrix's columns.
designLabel <- function(design, X) {
  if (inherits(design, "formula"))
    return(paste(deparse(design, width.cutoff = 500L), collapse = " "))
  sprintf("a design of %s (%s)", plural(ncol(X), "column"),
          paste0('"', colnames(X), '"', collapse = ", "))
}

# The data of each comparison of a design, one per contrast, each with its
# contrast's statistics as plain vectors and its name; the data of two
# groups are their only comparison.
dataComparisons <- function(data) {
  if (is.null(data$design)) return(list(data))
  C <- data$contrasts
  s <- data$stats
  out <- lapply(seq_len(ncol(C)), function(k) {
    one <- data
    one$contrasts <- C[, k, drop = FALSE]
    attr(one$contrasts, "coef") <- attr(C, "coef")[k]
    one$stats <- list(estimate = unname(s$estimate[, k]), stdev = unname(s$stdev[, k]),
                      df = s$df, sigma = unname(s$sigma), Amean = unname(s$Amean))
    one$comparison <- colnames(C)[k]
    one
  })
  names(out) <- colnames(C)
  out
}

# Whether X is the design of two groups as today's two-group form takes it
# (an intercept and one 0/1 column), read at its second coefficient: such a
# fit runs as the comparison of the two groups.
twoGroupDesign <- function(X, coef, contrast) {
  twoGroups <- ncol(X) == 2L && all(X[, 1] == 1) && all(X[, 2] %in% c(0, 1)) &&
    length(unique(X[, 2])) == 2L
  picksSecond <- is.null(coef) ||
    (length(coef) == 1L && !is.na(coef) &&
       ((is.character(coef) && identical(coef, colnames(X)[2])) ||
          (is.numeric(coef) && coef == 2)))
  twoGroups && is.null(contrast) && picksSecond
}
