# Turning what the user hands mirelta() into two numeric matrices with the
# genes in rows (and, from an EList, their observation weights), and
# refusing what the sampler cannot use.

stopArg <- function(...) stop(sprintf(...), call. = FALSE)

# Arguments a function's ... received that it has no use for are refused,
# named, never passed over.
refuseDots <- function(dots, where) {
  if (!length(dots)) return(invisible())
  names <- names(dots)
  if (is.null(names)) names <- rep("", length(dots))
  shown <- ifelse(nzchar(names), sprintf("'%s'", names), "an unnamed argument")
  stopArg("%s does not take %s", where, paste(shown, collapse = ", "))
}

plural <- function(n, one, many = paste0(one, "s"))
  sprintf("%d %s", n, if (n == 1) one else many)

# m without its dimnames; m itself, uncopied, when it has none.
withoutDimnames <- function(m) {
  if (!is.null(dimnames(m))) dimnames(m) <- NULL
  m
}

# Per gene (row) of a matrix of measurements: the sum and the number of
# its measurements, missing ones left out, and whether they are all equal;
# one native pass over the matrix on `threads` threads.
rowSummaries <- function(m, threads = 1L)
  .Call(mirelta_row_summaries, m, as.integer(threads))

# The measurements of one container as a numeric matrix, with what the
# container says about them: per-measurement weights (an EList's), the
# sample annotation (pData, colData, targets) and the gene annotation
# (fData, rowData, genes). Plain matrices and data frames carry none.
asMeasurements <- function(m, name, assay = NULL) {
  w <- samples <- genelist <- idColumn <- assayName <- design <- NULL
  arrayWeights <- FALSE
  isSE <- inherits(m, "SummarizedExperiment")
  if (!is.null(assay) && !isSE)
    stopArg("'assay' picks an assay of a SummarizedExperiment; '%s' is %s",
            name, describeClass(m))
  if (inherits(m, "ExpressionSet")) {
    if (!requireNamespace("Biobase", quietly = TRUE))
      stopArg("'%s' is an ExpressionSet; install Biobase to use it", name)
    samples <- Biobase::pData(m)
    genelist <- Biobase::fData(m)
    # An assayData element "weights" holds observation weights, as lmFit
    # reads them.
    weights <- if ("weights" %in% Biobase::assayDataElementNames(m))
      Biobase::assayDataElement(m, "weights")
    m <- Biobase::exprs(m)
    if (!is.null(weights)) {
      weighed <- weighedMeasurements(
        m, observationWeights(weights, m, sprintf("assayDataElement(%s, \"weights\")", name),
                              "exprs"))
      m <- weighed$e
      w <- weighed$w
    }
  } else if (isSE) {
    if (!requireNamespace("SummarizedExperiment", quietly = TRUE))
      stopArg("'%s' is a SummarizedExperiment; install SummarizedExperiment to use it",
              name)
    available <- SummarizedExperiment::assayNames(m)
    count <- length(SummarizedExperiment::assays(m))
    if (count == 0L) stopArg("'%s' has no assay", name)
    if (is.null(assay)) assay <- 1L
    ok <- (is.character(assay) && length(assay) == 1L && assay %in% available) ||
      (is.numeric(assay) && length(assay) == 1L && isWhole(assay) &&
         assay >= 1 && assay <= count)
    if (!ok)
      stopArg("'assay' must name one assay of '%s' (%s) or give its number, 1 to %d",
              name, if (length(available)) paste0('"', available, '"', collapse = ", ")
                    else "it has no assay names", count)
    assayName <- if (is.character(assay)) assay else available[assay]
    # optional = TRUE keeps the columns' names as they are ("disease
    # state:ch1"), as pData() and an EList's targets keep them.
    samples <- as.data.frame(SummarizedExperiment::colData(m), optional = TRUE)
    genelist <- as.data.frame(SummarizedExperiment::rowData(m), optional = TRUE)
    genes <- rownames(m)
    m <- as.matrix(SummarizedExperiment::assay(m, assay, withDimnames = TRUE))
    rownames(m) <- genes
  } else if (inherits(m, "EList")) {
    e <- m$E
    if (!is.matrix(e) || !is.numeric(e))
      stopArg("'%s' is an EList whose E is not a numeric matrix", name)
    if (!is.null(m$weights)) {
      weighed <- weighedMeasurements(e, observationWeights(m$weights, e,
                                                           sprintf("%s$weights", name)))
      e <- weighed$e
      w <- weighed$w
      arrayWeights <- isArrayWeights(m$weights, e)
    }
    samples <- m$targets
    genelist <- m$genes
    design <- m$design
    m <- e
  } else if (is.data.frame(m)) {
    m <- dataFrameMatrix(m, name)
    idColumn <- attr(m, "idColumn")
    attr(m, "idColumn") <- NULL
  } else if (inherits(m, c("RGList", "MAList", "EListRaw"))) {
    stopArg("'%s' is %s",
            name, switch(class(m)[1],
      RGList = paste(
        "an RGList of two-colour intensities, not yet normalised: normalise them",
        "(limma's normalizeWithinArrays() gives an MAList) and give the log-ratios,",
        "MA$M, with the group or design of the arrays, as lmFit(MA, design) fits them"),
      MAList = sprintf(paste(
        "an MAList: give its log-ratios, %s$M, with the group or design of the arrays,",
        "as lmFit(%s, design) fits them"), name, name),
      paste(
        "an EListRaw of intensities not yet normalised: background-correct and",
        "normalise them first (limma's neqc(), or backgroundCorrect() then",
        "normalizeBetweenArrays(), gives an EList)")))
  } else if (inherits(m, "MArrayLM")) {
    stopArg(paste(
      "'%s' is an MArrayLM, the fit lmFit() returns, not measurements: mirelta() fits",
      "the design itself. Give it what lmFit() was given (the matrix, ExpressionSet or",
      "EList) with the same design: mirelta(data, design, coef = ) in place of",
      "lmFit(data, design) and eBayes()"), name)
  } else if (inherits(m, "DGEList")) {
    stopArg(paste(
      "'%s' is a DGEList of counts; the model takes log-scale expression. Transform",
      "the counts first: limma's voom(%s, design) (an EList, whose precision weights",
      "mirelta() takes) or edgeR's cpm(%s, log = TRUE)"), name, name, name)
  } else if (is.list(m) && !is.object(m)) {
    listMeasurements(m, name)
  } else if (isS4(m) && !is.list(m) && length(dim(m)) == 2L) {
    # A matrix of another class (Matrix's sparse matrices, a DelayedMatrix)
    # is read as an ordinary one, as lmFit reads it.
    m <- tryCatch(as.matrix(m), error = function(e) m)
  }
  if (is.matrix(m) && is.character(m))
    stopArg(paste(
      "'%s' is a matrix of text, not numbers (as.matrix() of a data frame with a text",
      "column, such as the gene IDs, makes one): give the data frame itself (a first",
      "column of gene IDs becomes the row names), or a numeric matrix with the gene IDs",
      "as its row names"), name)
  if (!is.matrix(m) || !is.numeric(m))
    stopArg("'%s' must be a numeric matrix with genes in rows, an ExpressionSet, a SummarizedExperiment or an EList, not %s",
            name, if (is.matrix(m)) paste("a", typeof(m), "matrix")
                  else describeClass(m))
  # A double matrix is kept as it is: the assignment would copy one that
  # the session holds, whatever its type.
  if (!is.double(m)) storage.mode(m) <- "double"
  if (!is.data.frame(genelist) || ncol(genelist) == 0L ||
      nrow(genelist) != nrow(m)) genelist <- NULL
  if (!is.data.frame(samples) || nrow(samples) != ncol(m)) samples <- NULL
  list(m = m, w = w, arrayWeights = arrayWeights, samples = samples,
       genelist = genelist, idColumn = idColumn, assayName = assayName, design = design)
}

describeClass <- function(m) paste("an object of class", class(m)[1])

# A plain list is no container of measurements: the refusal says what to
# take of it. A list of counts is a DGEList without its class; a list with
# an E is an EList's parts.
listMeasurements <- function(m, name) {
  elements <- names(m)
  if (is.matrix(m$counts))
    stopArg(paste(
      "'%s' is a list of counts (its $counts, as a DGEList holds them); the model takes",
      "log-scale expression. Transform the counts first: limma's voom(%s$counts, design)",
      "(an EList, whose precision weights mirelta() takes) or edgeR's cpm()"), name, name)
  stopArg("'%s' is a list%s, not measurements: give %s",
          name, if (length(elements)) sprintf(" (of %s)", paste0("\"", elements, "\"", collapse = ", ")) else "",
          if (is.matrix(m$E))
            sprintf("the EList it holds the parts of, new(\"EList\", %s), or its matrix %s$E", name, name)
          else "its matrix of log-scale measurements, genes in rows")
}

# A data frame of numeric columns, led at most by one column of gene IDs:
# text that is not numbers, which becomes the row names. A column of
# numbers stored as text (what read.csv() makes of a column with one stray
# entry that is not a number) is refused by name wherever it stands: taken
# as the IDs it would also drop a sample. The IDs' column, if any, is
# returned as the attribute "idColumn", so that a count of samples that
# does not match can say where one went.
dataFrameMatrix <- function(df, name) {
  if (ncol(df) == 0L) return(as.matrix(df))
  numeric <- vapply(df, is.numeric, logical(1))
  text <- vapply(df, function(v) is.character(v) || is.factor(v), logical(1))
  columns <- names(df)
  for (j in which(!numeric & !text))
    stopArg("'%s': its column \"%s\" is %s, neither numbers nor gene IDs (text); drop it or convert it with as.numeric()",
            name, columns[j], describeClass(df[[j]]))
  for (j in which(text)) {
    bad <- numbersAsText(df[[j]])
    if (!is.null(bad))
      stopArg(paste(
        "'%s': its column \"%s\" holds numbers stored as text (%s), as read.csv() reads",
        "a column with an entry that is not a number. If they are measurements, make",
        "them numbers, e.g. %s$%s <- %s%s; if they are gene IDs, make",
        "them the row names: rownames(%s) <- %s$%s; %s$%s <- NULL"),
        name, columns[j], bad$example, name, columns[j],
        asNumbers(df[[j]], sprintf("%s$%s", name, columns[j])),
        bad$fix, name, name, columns[j], name, columns[j])
  }
  later <- which(text[-1L]) + 1L
  if (length(later))
    stopArg("'%s': its column \"%s\" (column %d) is text, not numbers; only the first column can hold the gene IDs, every other column must be a sample's measurements: drop it (%s$%s <- NULL), or make it the row names",
            name, columns[later[1]], later[1], name, columns[later[1]])
  if (!text[1]) return(as.matrix(df))
  column <- columns[1]
  ids <- as.character(df[[1]])
  if (anyNA(ids) || any(ids == "") || anyDuplicated(ids))
    stopArg("'%s': its first column \"%s\" would be the gene IDs, but it has %s; make them unique and non-empty, or drop the column",
            name, column,
            if (anyNA(ids) || any(ids == "")) "missing or empty IDs"
            else sprintf("repeated IDs (%s first)", ids[anyDuplicated(ids)]))
  m <- as.matrix(df[-1L])
  rownames(m) <- ids
  structure(m, idColumn = column)
}

# The call that turns a column `v` of numbers as text, written `what`,
# into numbers: a factor's values through its labels, since as.numeric()
# of a factor gives the levels' codes.
asNumbers <- function(v, what)
  sprintf(if (is.factor(v)) "as.numeric(as.character(%s))" else "as.numeric(%s)", what)

# Whether a text column holds numbers: at least half of its entries read
# as numbers. NULL when it does not; else an example of them and, where an
# entry is not a number, what to fix first.
numbersAsText <- function(v) {
  v <- trimws(as.character(v))
  present <- !is.na(v) & v != ""
  if (!any(present)) return(NULL)
  value <- suppressWarnings(as.numeric(v[present]))
  if (mean(!is.na(value)) < 0.5) return(NULL)
  first <- which(is.na(value))[1]
  list(example = sprintf("\"%s\" in row %d", v[present][which(!is.na(value))[1]],
                         which(present)[which(!is.na(value))[1]]),
       fix = if (is.na(first)) ""
             else sprintf(" once \"%s\" in row %d, not a number, is fixed (else it becomes NA)",
                          v[present][first], which(present)[first]))
}

# Observation weights (an EList's, an ExpressionSet's) as a matrix of the
# shape of the measurements e: a matrix, one weight per sample (array
# weights) or one per gene, as limma reads them; `name` is how the messages
# call them, `of` the measurements.
observationWeights <- function(w, e, name, of = "E") {
  shape <- weightsShape(w, e)
  if (is.null(shape))
    stopArg("'%s' must be a matrix of the shape of its %s (%d x %d), or one weight per sample or per gene",
            name, of, nrow(e), ncol(e))
  if (shape == "samples") w <- matrix(w, nrow(e), ncol(e), byrow = TRUE)
  else if (shape == "genes") w <- matrix(w, nrow(e), ncol(e))
  if (!is.numeric(w)) stopArg("'%s' must be numeric", name)
  bad <- sum(!is.na(e) & (is.na(w) | !is.finite(w) | w < 0))
  if (bad > 0)
    stopArg("'%s' has %s that %s missing, infinite or negative; weights must be finite and 0 or more",
            name, plural(bad, "weight"), if (bad == 1) "is" else "are")
  w <- matrix(as.double(w), nrow(e), ncol(e))
  w[is.na(e)] <- NA_real_
  w
}

# How weights w spread over measurements e, in the order limma's
# asMatrixWeights() reads them: "matrix" (e's shape), "samples" (a row of
# one weight per sample, or as many weights as samples but not as genes),
# "genes" (one per gene); NULL for any other shape.
weightsShape <- function(w, e) {
  d <- dim(w)
  if (is.matrix(w) && identical(d, dim(e))) return("matrix")
  if (!is.numeric(w) || !(is.null(d) || (length(d) == 2L && min(d) == 1L))) return(NULL)
  if (length(d) == 2L && d[2] > 1L && d[2] == ncol(e)) return("samples")
  if (length(w) == nrow(e)) return("genes")
  if (length(w) == ncol(e)) return("samples")
  NULL
}

# Whether weights w of measurements e are one per sample (array weights),
# which a fit of a design reads as lmFit does: on complete data, the
# weighted design gives the covariance of the coefficients.
isArrayWeights <- function(w, e) identical(weightsShape(w, e), "samples")

# Measurements e with their observation weights w: a weight of 0 drops its
# measurement, as in limma's fits, and a missing measurement has no weight.
weighedMeasurements <- function(e, w) {
  e[!is.na(w) & w == 0] <- NA_real_
  w[is.na(e)] <- NA_real_
  list(e = e, w = w)
}

# The group of each column of x: a factor, a vector turned into one, or the
# name of a column of x's sample annotation. `who` names the group in the
# messages; `idColumn` is the column of x's data frame taken as the gene
# IDs, if any, which a count of samples that does not match mentions.
resolveGroup <- function(group, nCol, samples, who = "'group'", idColumn = NULL) {
  column <- NULL
  if (is.matrix(group) && is.numeric(group) && nrow(group) == nCol)
    group <- designGroup(group, who)
  if (is.character(group) && length(group) == 1L && nCol != 1L) {
    if (is.null(samples))
      stopArg("the group is one name, \"%s\", but 'x' has no sample annotation (pData, colData or targets) to take a column of; give one group per column of 'x'",
              group)
    if (!group %in% names(samples))
      stopArg("the group \"%s\" names no column of the sample annotation of 'x' (pData, colData or targets): \"%s\" is not among %s",
              group, group, paste0('"', names(samples), '"', collapse = ", "))
    who <- sprintf("the sample annotation column \"%s\"", group)
    column <- group
    group <- samples[[group]]
  }
  # A column of a SummarizedExperiment's colData can be run-length
  # encoded (S4Vectors' Rle): its values, levels in their order.
  if (methods::is(group, "Rle") && requireNamespace("S4Vectors", quietly = TRUE))
    group <- S4Vectors::decode(group)
  if (!is.atomic(group) && !is.factor(group))
    stopArg("%s must be a factor, a vector or the name of a sample annotation column, not %s",
            who, describeClass(group))
  if (length(group) != nCol)
    stopArg("%s must have one entry per column of 'x' (%d), not %d%s",
            who, nCol, length(group),
            if (is.null(idColumn)) ""
            else sprintf("; the first column of the data frame 'x', \"%s\", is text and was taken as the gene IDs, not as a sample: if it holds measurements, make them numbers with as.numeric()",
                         idColumn))
  if (anyNA(group))
    stopArg("%s has %s (NA, first at sample %d); give every sample a group, or drop the samples without one from the data%s",
            who, plural(sum(is.na(group)), "missing value"), which(is.na(group))[1],
            if (is.null(column)) " and from the group"
            else sprintf(" (x[, !is.na(x$%s)] for an ExpressionSet or SummarizedExperiment)", column))
  group <- droplevels(as.factor(group))
  if (nlevels(group) != 2L)
    stopArg("%s must have exactly two levels (reference first), not %d%s",
            who, nlevels(group),
            if (nlevels(group) > 2L) "; keep the samples of two groups, e.g. x[, group %in% c(ref, cmp)]"
            else "")
  group
}

# A design matrix as lmFit() takes it, for the comparison of two groups:
# an intercept and one 0/1 column (model.matrix(~group)), whose coefficient
# is the comparison group (the samples at 1) against the reference (at 0).
# The groups take the column's name, less the factor's name where
# model.matrix() put it in front (its "contrasts" attribute names the
# factor): model.matrix(~grp) gives "b" against "not b". Any other design
# holds more than that comparison, or leaves its reference open.
designGroup <- function(d, who) {
  twoGroups <- ncol(d) == 2L && !anyNA(d) && all(d[, 1] == 1) &&
    all(d[, 2] %in% c(0, 1)) && length(unique(d[, 2])) == 2L
  if (!twoGroups)
    stopArg("%s is a design matrix of %d column%s, not the design of two groups: mirelta() compares two groups, whose design (model.matrix(~group)) is an intercept and one 0/1 column; give that design, or the groups as group = factor(...), reference level first",
            who, ncol(d), if (ncol(d) == 1L) "" else "s")
  name <- colnames(d)[2]
  if (is.null(name) || is.na(name) || !nzchar(name)) name <- "comparison"
  term <- names(attr(d, "contrasts"))
  if (length(term) == 1L && nchar(name) > nchar(term) && startsWith(name, term))
    name <- substring(name, nchar(term) + 1L)
  reference <- paste("not", name)
  factor(ifelse(d[, 2] == 1, name, reference), levels = c(reference, name))
}

# A numeric matrix with one row per column of x is a design, not
# measurements of the comparison group, unless x is square: measurements
# have a row per gene of x. What model.matrix() made (its "assign") is a
# design whatever its rows, so that one short of samples (those it left
# out for a missing value) is refused as a design.
isDesign <- function(v, m)
  is.matrix(v) && is.numeric(v) &&
    ((nrow(v) == ncol(m) && nrow(v) != nrow(m)) || !is.null(attr(v, "assign")))

# The second argument is the group when it is not measurements: as in
# lmFit(object, design), mirelta(eset, group) and mirelta(eset, "column").
isMeasurements <- function(v)
  is.matrix(v) || is.data.frame(v) || is.list(v) || (isS4(v) && !methods::is(v, "Rle")) ||
    inherits(v, c("ExpressionSet", "SummarizedExperiment", "EList"))

# Gene names: a missing (NA) or empty name becomes "gene" and the row's
# number, with a warning that says so.
repairNames <- function(genes, name) {
  if (is.null(genes)) return(NULL)
  bad <- is.na(genes) | genes == ""
  if (any(bad)) {
    genes[bad] <- paste0("gene", which(bad))
    warning(sprintf("%s of '%s' %s no name (NA or \"\"): called gene<row number>, e.g. %s",
                    plural(sum(bad), "row"), name, if (sum(bad) == 1) "has" else "have",
                    genes[bad][1]), call. = FALSE)
  }
  genes
}

# m with its row names repaired (repairNames); m itself when they need no
# repair, since setting even the same names gives the session's matrix new
# attributes.
withRepairedNames <- function(m, name) {
  genes <- rownames(m)
  fixed <- repairNames(genes, name)
  if (!identical(fixed, genes)) rownames(m) <- fixed
  m
}

# The rows of y in the order of x's genes, matched by row name; without row
# names on both sides, by position.
matchRows <- function(x, y) {
  nx <- rownames(x$m)
  ny <- rownames(y$m)
  if (is.null(nx) || is.null(ny) || identical(nx, ny)) {
    if (nrow(y$m) != nrow(x$m))
      stopArg("'x' and 'y' must have the same genes in rows: 'x' has %d rows, 'y' %d",
              nrow(x$m), nrow(y$m))
    return(y)
  }
  for (side in c("x", "y")) {
    names <- if (side == "x") nx else ny
    if (anyDuplicated(names)) {
      repeated <- unique(names[duplicated(names)])
      stopArg("'%s' has repeated row names (%s), and the genes of 'x' and 'y' are matched by name: make them unique (make.unique()), or average the repeated rows (limma's avereps())",
              side, if (length(repeated) == 1L)
                      sprintf("\"%s\" %d times", repeated, sum(names == repeated))
                    else sprintf("%d names, \"%s\" first", length(repeated), repeated[1]))
    }
  }
  onlyX <- sum(!nx %in% ny)
  onlyY <- sum(!ny %in% nx)
  if (onlyX > 0 || onlyY > 0)
    stopArg("'x' and 'y' must have the same genes (row names): %d of the %d of 'x' are not in 'y', %d of the %d of 'y' are not in 'x'",
            onlyX, length(nx), onlyY, length(ny))
  o <- match(nx, ny)
  y$m <- y$m[o, , drop = FALSE]
  if (!is.null(y$w)) y$w <- y$w[o, , drop = FALSE]
  if (!is.null(y$genelist)) y$genelist <- y$genelist[o, , drop = FALSE]
  y
}

# How a group is called in the x/y form: the argument as the call wrote it
# when that is a short name or expression, else "x" or "y".
callLabel <- function(expr, fallback) {
  # A name passed on through a wrapper's ... (..1) says nothing.
  if (is.name(expr) && grepl("^\\.\\.[0-9]+$", as.character(expr))) return(fallback)
  if (is.name(expr) || is.call(expr)) {
    label <- paste(deparse(expr, width.cutoff = 500L), collapse = " ")
    if (nchar(label) <= 30L) return(label)
  }
  fallback
}

# x and y, or x and group: the reference group first; or x and a design
# with the coefficients or contrasts `coef` and `contrast` pick
# (designData()). `call` is mirelta()'s matched call, from which the groups
# of the x/y form take their names. Missing values stay in x and y (NA); wx
# and wy are the observation weights of the same shape, or NULL. The design
# of two groups read at its comparison is the comparison of two groups.
mireltaData <- function(x, y, group, assay = NULL, call = NULL, design = NULL,
                        coef = NULL, contrast = NULL) {
  xs <- asMeasurements(x, "x", assay)
  who <- "'design'"
  if (!is.null(design)) {
    if (!is.null(y) || !is.null(group))
      stopArg("give the design as 'design', or the comparison as 'y' or 'group', not both")
  } else if (!is.null(y) && is.null(group) &&
             (isDesign(y, xs$m) || inherits(y, "formula"))) {
    design <- y
    y <- NULL
    who <- if (inherits(design, "formula")) "'y' (a formula, so read as the design)"
           else if (nrow(design) != ncol(xs$m)) "'y' (made by model.matrix(), so read as a design)"
           else "'y' (one row per column of 'x', so read as a design)"
  } else if (!is.null(y) && is.null(group) && (!is.null(coef) || !is.null(contrast)) &&
             ((is.matrix(y) && is.numeric(y) && nrow(y) != nrow(xs$m)) ||
                (is.data.frame(y) && nrow(y) == ncol(xs$m)))) {
    # Not measurements of x's genes, and 'coef' or 'contrast' picks a
    # coefficient: a design, whose own faults are named.
    design <- y
    y <- NULL
    who <- sprintf("'y' (given with '%s', so read as the design)",
                   if (!is.null(coef)) "coef" else "contrast")
  } else if (is.null(y) && (inherits(group, "formula") || isDesign(group, xs$m))) {
    design <- group
    group <- NULL
    who <- if (inherits(design, "formula")) "'group' (a formula, so read as the design)"
           else "'group' (a design matrix)"
  } else if (is.null(y) && is.null(group) && is.matrix(xs$design) && ncol(xs$design) > 1L) {
    # An EList's design (voom()'s, say) is the design, as lmFit(v) takes
    # it; a single column (voom() without a design writes the intercept)
    # holds no comparison, and the groups are asked for.
    design <- xs$design
    who <- "'x$design' (the EList's design, taken as lmFit() takes it)"
  }
  if (!is.null(design)) {
    X <- designMatrix(design, xs$samples, ncol(xs$m), who)
    if (!twoGroupDesign(X, coef, contrast))
      return(designData(xs, X, coef, contrast, designLabel(design, X)))
    group <- if (is.matrix(design)) design else X
    coefName <- colnames(X)[2]
  } else if (!is.null(coef) || !is.null(contrast))
    stopArg("'%s' picks a coefficient of a design: give the design as 'design' (a model matrix, or a formula over the sample annotation such as ~ batch + group)",
            if (!is.null(coef)) "coef" else "contrast")
  if (!is.null(y) && is.null(group) && !isMeasurements(y)) {
    group <- y
    y <- NULL
    who <- "'y' (not a matrix, so read as the group of each column of 'x')"
  } else if (is.null(design)) who <- "'group'"
  if (is.null(y)) {
    if (is.null(group))
      stopArg("give the comparison group as 'y', or the groups of the columns of 'x' as 'group'")
    group <- resolveGroup(group, ncol(xs$m), xs$samples, who, xs$idColumn)
    levs <- levels(group)
    genes <- repairNames(rownames(xs$m), "x")
    pick <- function(m, level) if (is.null(m)) NULL
                               else m[, group == level, drop = FALSE]
    xm <- pick(xs$m, levs[1]); ym <- pick(xs$m, levs[2])
    wx <- pick(xs$w, levs[1]); wy <- pick(xs$w, levs[2])
    genelist <- xs$genelist
    sources <- c("x", "x")
  } else {
    if (!is.null(group)) stopArg("give either 'y' or 'group', not both")
    ys <- asMeasurements(y, "y", assay)
    xs$m <- withRepairedNames(xs$m, "x")
    ys$m <- withRepairedNames(ys$m, "y")
    ys <- matchRows(xs, ys)
    genes <- rownames(xs$m)
    if (is.null(genes)) genes <- rownames(ys$m)
    levs <- c(callLabel(call$x, "x"), callLabel(call$y, "y"))
    if (levs[1] == levs[2]) levs <- c("x", "y")
    xm <- xs$m; ym <- ys$m
    # Weights on one side only: the other side's measurements weigh 1.
    wx <- xs$w; wy <- ys$w
    if (is.null(wx) != is.null(wy)) {
      if (is.null(wx)) wx <- array(1, dim(xm)) else wy <- array(1, dim(ym))
      wx[is.na(xm)] <- NA; wy[is.na(ym)] <- NA
    }
    genelist <- if (!is.null(xs$genelist)) xs$genelist else ys$genelist
    sources <- c("x", "y")
  }
  if (nrow(xm) < 1L) stopArg("'x' has no genes (rows)")
  if (ncol(xm) < 1L)
    stopArg("'%s' has no measurements (columns) of the reference group; it needs at least one",
            if (sources[2] == "y") "x" else "group")
  if (ncol(ym) < 1L)
    stopArg("'%s' has no measurements (columns) of the comparison group; it needs at least one",
            if (sources[2] == "y") "y" else "group")
  checkInfinite(xm, sources[1])
  checkInfinite(ym, sources[2])
  warnNotLogged(if (sources[2] == "y") list(x = xs, y = ys) else list(x = xs))
  if (is.null(genes)) genes <- sprintf("gene%d", seq_len(nrow(xm)))
  if (!is.null(genelist)) rownames(genelist) <- NULL
  # Names go (the fit keeps the genes' once); a matrix without any is kept
  # as it is, since taking none off would still copy one the session holds.
  xm <- withoutDimnames(xm); ym <- withoutDimnames(ym)
  if (!is.null(wx)) { wx <- withoutDimnames(wx); wy <- withoutDimnames(wy) }
  out <- list(x = xm, y = ym, wx = wx, wy = wy, genes = genes, groups = levs,
              genelist = genelist, sources = sources)
  # Two groups given by their design are also picked by the design's column.
  if (!is.null(design)) out$coefName <- coefName
  out
}

# The model's laws are of log-scale expression. Measurements that are all
# whole numbers of 0 or more, up to beyond 100, look like counts; values
# of 0 or more, up to beyond 100 and skewed to the right (the top 1% above
# four times the median, where log-scale data stay within twice it) look
# like intensities not yet logged. An assay named "counts" is counts
# whatever its values. Each gives one warning that says what to do. The
# values are judged on an even spread of at most 100 000 of them.
countsThreshold <- 100
skewThreshold <- 4
scaleSample <- 100000L

warnNotLogged <- function(sides) {
  kind <- vapply(names(sides), function(name)
    if (identical(sides[[name]]$assayName, "counts")) "counts"
    else measurementScale(sides[[name]]$m), "")
  for (k in setdiff(unique(kind), "log")) {
    names <- names(sides)[kind == k]
    who <- paste0("'", names, "'", collapse = " and ")
    v <- unlist(lapply(sides[names], function(s) range(s$m, na.rm = TRUE)))
    span <- sprintf("from %s to %s", format(min(v), digits = 3), format(max(v), digits = 3))
    assay <- vapply(sides[names], function(s) identical(s$assayName, "counts"), TRUE)
    warning(if (k == "counts") paste0(
              who, if (any(assay)) " (its assay \"counts\")", " look", if (length(names) == 1L) "s",
              " like counts (whole numbers ", span, "), but the model takes log-scale ",
              "expression: transform them first, with limma's voom() (an EList, whose ",
              "precision weights mirelta() takes) or edgeR's cpm(counts, log = TRUE)",
              if (any(assay)) ", or choose a log-scale assay with 'assay'")
            else paste0(
              who, " look", if (length(names) == 1L) "s",
              " like intensities not yet logged (", span, ", the top 1% above ",
              skewThreshold, " times the median), but the model takes log-scale ",
              "expression: take log2() of them first (log2(x + 1) where there are zeros)"),
            call. = FALSE)
  }
}

# "counts", "unlogged" or "log" (anything else) for one matrix.
measurementScale <- function(m) {
  n <- length(m)
  if (n == 0L) return("log")
  # The measured values at round(seq(1, n, length.out = scaleSample)), or
  # all of them; beyond scaleSample values the spread's steps exceed 1, so
  # the rounded positions are distinct already.
  v <- if (is.double(m)) .Call(mirelta_even_sample, m, scaleSample)
       else {
         v <- if (n <= scaleSample) as.vector(m)
              else m[round(seq(1, n, length.out = scaleSample))]
         v[!is.na(v)]
       }
  if (length(v) == 0L || min(v) < 0 || max(v) <= countsThreshold) return("log")
  if (max(v) < 2^31 && all(v == round(v))) return("counts")
  q <- stats::quantile(v, c(0.5, 0.99), names = FALSE)
  if (q[2] > skewThreshold * q[1]) "unlogged" else "log"
}

# Missing values (NA, NaN) are data a gene lacks; infinite ones are errors.
checkInfinite <- function(m, name) {
  # Counted natively, without a logical matrix of m's size.
  bad <- if (is.double(m)) .Call(mirelta_count_infinite, m) else sum(is.infinite(m))
  if (bad > 0) {
    them <- if (bad == 1) "it" else "them"
    stopArg("'%s' has %s; remove %s or set %s to NA (missing)",
            name, plural(bad, "infinite value"), them, them)
  }
}

checkFinite <- function(m, name) {
  bad <- sum(!is.finite(m))
  if (bad > 0)
    stopArg("'%s' has %d missing, infinite or not-a-number value%s; remove or impute %s first",
            name, bad, if (bad == 1) "" else "s", if (bad == 1) "it" else "them")
}

# The models that need every measurement and take no observation weights.
completeDataModels <- c("pointwise", "marginal")

# What the data ask of the model, checked once the model is known: models
# of complete data refuse missing values and observation weights; one
# sample per group leaves the variance prior to the user; then the warnings
# about genes whose results rest on little (a group without measurements,
# no variance within the groups). `prior` is the prior as the user gave it.
# Its value: the row summaries of two groups' data (warnSparse()); NULL
# for a design's.
refuseForModel <- function(data, model, prior = NULL) {
  if (!is.null(data$design)) {
    warnFlatFits(data)
    return(invisible(NULL))
  }
  other <- defaultModel()
  hint <- if (other %in% completeDataModels) ":"
          else sprintf(": the default model (model = \"%s\") takes them; or", other)
  if (model %in% completeDataModels) {
    for (k in 1:2) {
      m <- data[[c("x", "y")[k]]]
      if (anyNA(m)) {
        genes <- which(rowSums(is.na(m)) > 0)
        stopArg("'%s' has %s (NA) in %s (%s%s); the \"%s\" model needs every measurement%s remove or impute %s",
                data$sources[k], plural(sum(is.na(m)), "missing value"),
                plural(length(genes), "gene"), if (length(genes) > 1L) "first " else "",
                data$genes[genes[1]], model, hint, if (sum(is.na(m)) == 1) "it" else "them")
      }
    }
    if (!is.null(data$wx))
      stopArg("'%s' has observation weights (its $weights); the \"%s\" model does not take per-measurement weights%s drop them",
              data$sources[1], model, hint)
  }
  nX <- ncol(data$x); nY <- ncol(data$y)
  if (nX + nY <= 2L) {
    given <- if (is.null(prior)) NULL else asPrior(prior)
    names <- if (model %in% completeDataModels) c("aSgm", "bSgm") else c("df0", "s02")
    if (is.null(given[[names[1]]]) || is.null(given[[names[2]]]))
      stopArg("%s one sample per group: without replicates the genes' variances cannot be estimated, nor the variance prior set from the data. Add samples, or give the variance prior (prior = mireltaPrior(%s = , %s = )) to run on it alone",
              if (data$sources[2] == "y") "'x' and 'y' have" else "'group' gives",
              names[1], names[2])
  }
  invisible(warnSparse(data))
}

# The row summaries of x and y (rowSummaries()), which the moderated
# model's statistics take up again rather than read the data once more.
warnSparse <- function(data) {
  # The measured counts and whether a gene's measurements in a group all
  # equal its first one (missing values left out), one native pass over
  # each matrix; the per-gene tests only where some gene needs them.
  rx <- rowSummaries(data$x)
  ry <- rowSummaries(data$y)
  nx <- rx$measured; ny <- ry$measured
  emptyX <- sum(nx == 0)
  emptyY <- sum(ny == 0)
  empty <- if (emptyX + emptyY > 0) nx == 0 | ny == 0 else FALSE
  # With no gene measured in both groups there is nothing to compare: a
  # fit of NA only would read as a run not yet past its burn-in.
  if (length(empty) && all(empty))
    stopArg("no gene has a measurement in both groups (%d without any in the reference %s, %d without any in the comparison %s): there is nothing to compare; check the missing values (NA) of %s",
            emptyX, data$groups[1], emptyY, data$groups[2],
            if (data$sources[2] == "y") "'x' and 'y'" else "'x' and the group of each column")
  if (any(empty))
    warning(sprintf("%s no measurement left in a group (%d in the reference %s, %d in the comparison %s): %s NA",
                    plural(sum(empty), "gene has", "genes have"), emptyX,
                    data$groups[1], emptyY, data$groups[2],
                    if (sum(empty) == 1) "its results are" else "their results are"),
            call. = FALSE)
  flat <- rx$constant & ry$constant
  if (any(flat)) flat <- flat & !empty & nx + ny > 2
  if (any(flat))
    warning(sprintf("%s zero variance within both groups (every measurement of a group equal); the variance prior alone keeps %s variances above zero",
                    plural(sum(flat), "gene has", "genes have"),
                    if (sum(flat) == 1) "its" else "their"), call. = FALSE)
  list(x = rx, y = ry)
}

# Genes that a design fits exactly though they have residual degrees of
# freedom: every measurement on the design's fit.
warnFlatFits <- function(data) {
  s <- data$stats
  flat <- s$df > 0 & !is.na(s$sigma) & s$sigma == 0
  if (any(flat))
    warning(sprintf("%s no residual variance (the design fits every measurement exactly); the variance prior alone keeps %s variances above zero",
                    plural(sum(flat), "gene has", "genes have"),
                    if (sum(flat) == 1) "its" else "their"), call. = FALSE)
  invisible(TRUE)
}

# Gene weights are relative precisions: gene i's measurement variances are
# divided by w_i. Within weightRange of 1 every sum of squares, variance and
# log-variance of the models stays far inside the range of doubles (the
# data run near magnitude 1); beyond it they would overflow or underflow.
weightRange <- 1e100

# `nSamples`, the samples of the data, tells lmFit()'s array weights (one
# per sample, as arrayWeights() gives them) and a matrix of observation
# weights from gene weights, so that the message says where those go.
checkWeights <- function(weights, nGen, genes = NULL, nSamples = NA) {
  if (is.null(weights)) return(rep(1, nGen))
  if (!is.numeric(weights) || length(weights) != nGen) {
    d <- dim(weights)
    given <- if (is.numeric(weights) && length(d) == 2L && d[1] == nGen && d[2] == nSamples)
      ", not a matrix of one per measurement"
    else if (is.numeric(weights) && is.null(d) && length(weights) == nSamples)
      sprintf(", not one per sample (%d) as arrayWeights() gives them", nSamples)
    else ""
    stopArg("'weights' must be a numeric vector with one weight per gene (%d)%s; per-measurement and per-sample weights (lmFit()'s weights) come with the data: an EList's $weights (new(\"EList\", list(E = x, weights = w)); t(t(v$weights) * w) combines array weights with voom()'s, as voomWithQualityWeights() does) or an ExpressionSet's assayData element \"weights\"",
            nGen, given)
  }
  checkFinite(weights, "weights")
  if (any(weights <= 0)) stopArg("'weights' must all be above 0")
  far <- which(weights > weightRange | weights < 1 / weightRange)
  if (length(far))
    stopArg("'weights' are relative precisions and must lie from %g to %g: %s outside (first %s, %g); a weight that far from 1 makes the model's sums of squares overflow or underflow. Rescale them, or check how they were made",
            1 / weightRange, weightRange, plural(length(far), "weight is", "weights are"),
            if (is.null(genes)) sprintf("gene %d", far[1]) else sprintf("\"%s\"", genes[far[1]]),
            weights[far[1]])
  as.double(weights)
}

# Genes whose variance is more than varianceReach times above or below the
# median gene's: no variance prior fitted to the other genes holds them,
# and fitted with them the prior would be theirs. Below, they are genes
# constant but for rounding (5 +- 1e-12): the log of such a variance, far
# out, would dominate the moment fit of the "pointwise" and "marginal"
# models' prior; above, genes of extreme weight or wild measurements,
# whose F density would drag the moderated model's robust fit to the
# prior degrees of freedom that suit them. Under the model a variance that
# far out has a chance of order 1e-5 per gene only with one residual
# degree of freedom, and none with more. `s2` may hold zeros and missing
# values (not judged). The result's attribute "ratio" holds each gene's
# variance over the median's.
varianceReach <- 1e8
outlyingVariance <- function(s2) {
  ok <- is.finite(s2) & s2 > 0
  out <- rep(FALSE, length(s2))
  ratio <- rep(NA_real_, length(s2))
  if (sum(ok) >= 3L) {
    ls2 <- log(s2[ok])
    ratio[ok] <- exp(ls2 - stats::median(ls2))
    out[ok] <- abs(log(ratio[ok])) > log(varianceReach)
  }
  structure(out, ratio = ratio)
}

# The warning that genes were left out of setting the variance prior.
warnOutlyingVariance <- function(outlying, genes, weighted = FALSE) {
  n <- sum(outlying)
  if (n == 0L) return(invisible())
  first <- which(outlying)[1]
  ratio <- attr(outlying, "ratio")[first]
  warning(sprintf(paste(
    "%s a variance more than %g times above or below the median gene's (first %s, at",
    "%.2g times it): left out of setting the variance prior, which %s would otherwise",
    "move for every gene. %s own results rest on a prior %s variance does not follow:",
    "check %s measurements%s (%s)"),
    plural(n, "gene has", "genes have"), varianceReach, dQuote(genes[first], FALSE),
    ratio, if (n == 1) "it" else "they", if (n == 1) "Its" else "Their",
    if (n == 1) "its" else "their", if (n == 1) "its" else "their",
    if (weighted) " and weights" else "",
    if (ratio < 1) "a constant gene measured with rounding noise?"
    else if (weighted) "an extreme weight, or wild measurements?"
    else "wild measurements?"), call. = FALSE)
}

isWhole <- function(v) is.numeric(v) && length(v) == 1L && is.finite(v) &&
  v == trunc(v)

checkCount <- function(v, name, min) {
  if (!isWhole(v) || v < min || v > .Machine$integer.max)
    stopArg("'%s' must be one whole number from %d to %d", name, min,
            .Machine$integer.max)
  as.integer(v)
}

# Start values: data-driven defaults for whatever the list leaves out. A
# gene without measurements in a group starts without an effect, and at the
# other group's mean (or the overall mean).
mireltaStart <- function(start, data, prior) {
  nGen <- nrow(data$x)
  mx <- presentMeans(data$x)
  my <- presentMeans(data$y)
  diff <- my - mx
  diff[is.na(diff)] <- 0
  beta <- mx
  if (anyNA(beta)) {
    beta[is.na(beta)] <- my[is.na(beta)]
    beta[is.na(beta)] <- mean(c(data$x, data$y), na.rm = TRUE)
  }
  sgmAlfa <- if (nGen > 1L) stats::var(diff) else 1
  if (!is.finite(sgmAlfa) || sgmAlfa <= 0) sgmAlfa <- 1
  defaults <- list(alfa = diff, beta = beta, sgmAlfa = sgmAlfa,
                   rho = prior$kRho / nGen)
  if (is.null(start)) return(defaults)
  if (!is.list(start) || is.null(names(start)) ||
      !all(names(start) %in% names(defaults)))
    stopArg("'start' must be NULL or a list with elements among alfa, beta, sgmAlfa, rho")
  for (name in c("alfa", "beta")) {
    v <- start[[name]]
    if (is.null(v)) next
    if (!is.numeric(v) || length(v) != nGen)
      stopArg("'start$%s' must be a numeric vector with one value per gene (%d)",
              name, nGen)
    checkFinite(v, paste0("start$", name))
    defaults[[name]] <- as.double(v)
  }
  if (!is.null(start$sgmAlfa)) {
    v <- start$sgmAlfa
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0)
      stopArg("'start$sgmAlfa' must be one finite number above 0")
    defaults$sgmAlfa <- as.double(v)
  }
  if (!is.null(start$rho)) {
    v <- start$rho
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0 || v >= 1)
      stopArg("'start$rho' must be one number strictly between 0 and 1")
    defaults$rho <- as.double(v)
  }
  defaults
}
