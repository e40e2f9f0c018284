# A fit of several comparisons of one design (coefficients or contrasts):
# one fit of each, with its own prior of the effect and its own shares, held
# together under the names of the comparisons. Tables, calls, plots and the
# chains' record are read of one comparison at a time (coef =, as limma's
# topTable picks a coefficient); decideTests() gives them side by side.

# The fit of several comparisons: `fits` named by comparison, all of the
# same genes, model and run settings.
comparisonSet <- function(fits, call) {
  first <- fits[[1L]]
  prob <- vapply(fits, function(f) unname(f$prob), numeric(length(first$genes)))
  prob <- matrix(prob, ncol = length(fits), dimnames = list(first$genes, names(fits)))
  structure(
    list(comparisons = fits, prob = prob, genes = first$genes,
         genelist = first$genelist, model = first$model, nIter = first$nIter,
         burnIn = first$burnIn, settings = first$settings, call = call,
         updates = first$updates,
         completed = all(vapply(fits, function(f) isTRUE(f$completed), logical(1)))),
    class = "mirelta")
}

isComparisonSet <- function(fit) is.list(fit$comparisons)

# The line above a comparison's progress bar, in a run of several.
comparisonHeading <- function(name) sprintf("comparison \"%s\":", name)

# expr, evaluated with each warning it gives led by the comparison's name,
# so that the warnings of a fit of several comparisons say which each is
# about; `name` NULL leaves them as they are.
inComparison <- function(expr, name) {
  if (is.null(name)) return(expr)
  withCallingHandlers(expr, warning = function(w) {
    w$message <- sprintf("comparison \"%s\": %s", name, conditionMessage(w))
    warning(w)
    invokeRestart("muffleWarning")
  })
}

# The names of the comparisons a fit holds: its contrasts' names, for a fit
# of a design; for a fit of two groups, its comparison group's name and
# limma's "comparison-reference" (and the design's column, for two groups
# given by their design).
comparisonNames <- function(fit) {
  if (isComparisonSet(fit)) return(names(fit$comparisons))
  if (!is.null(fit$data$comparison)) return(fit$data$comparison)
  c(fit$groups[2], fit$coefName)
}

comparisonLabel <- function(fit) {
  if (!is.null(fit$data$comparison)) return(fit$data$comparison)
  paste(fit$groups[2], fit$groups[1], sep = "-")
}

# The design's column of a fit of one coefficient (the second, for two
# groups given by their design), NA for a contrast or two groups.
designColumn <- function(fit) {
  if (!is.null(fit$coefName)) return(2L)
  column <- if (isDesignFit(fit)) attr(fit$data$contrasts, "coef")
  if (length(column) == 1L) as.integer(column) else NA_integer_
}

# The fit of one comparison: the one `coef` names or numbers (NULL: the
# only one). `what` says in the message what needs one comparison. As in
# limma's topTable, a number is a contrast's place among the contrasts,
# and a coefficient's column of the design (the number mirelta(coef = )
# took); a fit of one comparison also takes 1.
comparisonFit <- function(fit, coef = NULL, what = "this") {
  names <- comparisonNames(fit)
  if (is.null(coef)) {
    if (!isComparisonSet(fit)) return(fit)
    stopArg("the fit holds %d comparisons (%s): %s reads one at a time; say which with coef = (its name or number)",
            length(names), paste0('"', names, '"', collapse = ", "), what)
  }
  fits <- if (isComparisonSet(fit)) fit$comparisons else list(fit)
  columns <- vapply(fits, designColumn, 0L)
  numbers <- if (!anyNA(columns)) columns else seq_along(fits)
  if (!isComparisonSet(fit)) numbers <- unique(c(1L, numbers))
  known <- c(names, if (!isComparisonSet(fit)) comparisonLabel(fit))
  ok <- length(coef) == 1L && !is.na(coef) &&
    ((is.character(coef) && coef %in% known) ||
       (is.numeric(coef) && coef %in% numbers))
  if (!ok)
    stopArg("'coef' must name or number one comparison of the fit: %s (or %s)",
            paste0('"', unique(known), '"', collapse = ", "),
            if (!anyNA(columns) && isComparisonSet(fit))
              sprintf("the design's columns %s", listCounts(columns))
            else if (!anyNA(columns)) listCounts(numbers)
            else if (length(fits) == 1L) "1" else sprintf("1 to %d", length(fits)))
  if (!isComparisonSet(fit)) return(fit)
  fits[[if (is.character(coef)) match(coef, names)
         else if (!anyNA(columns)) match(coef, columns) else coef]]
}

# update() of each comparison in turn, with the same arguments (`args`,
# update()'s own); one whose chains fall short of this update's sweeps (an
# interrupt, a failed worker) leaves the later ones as they were, while one
# that reaches them and is still short of its target (nIter added to an
# incomplete fit) does not. Each records the user's call.
updateComparisons <- function(fit, args, call) {
  if (is.null(args$nIter) && isTRUE(fit$completed))
    stopArg("the fit is complete; give 'nIter', the number of sweeps to add")
  fits <- fit$comparisons
  for (k in seq_along(fits)) {
    one <- fits[[k]]
    if (is.null(args$nIter) && isTRUE(one$completed)) next
    if (isTRUE(args$progress)) message(comparisonHeading(names(fits)[k]))
    updated <- inComparison(do.call(update.mirelta, c(list(one), args)), names(fits)[k])
    updated$updates <- c(one$updates, list(call))
    fits[[k]] <- updated
    reached <- !is.null(args$nIter) && all(updated$sweeps >= max(one$sweeps) + args$nIter)
    if (!isTRUE(updated$completed) && !reached) break
  }
  out <- comparisonSet(fits, fit$call)
  out$updates <- c(fit$updates, list(call))
  out
}

# The problems of a fit of several comparisons: those of each one's fit,
# and genes that differ between them.
comparisonSetProblems <- function(fit) {
  fits <- fit$comparisons
  if (length(fits) < 2L || is.null(names(fits)) ||
      !all(vapply(fits, inherits, logical(1), "mirelta")))
    return("its comparisons are not two or more named fits")
  out <- character(0)
  for (name in names(fits)) {
    problems <- fitProblems(fits[[name]])
    if (length(problems))
      out <- c(out, sprintf("comparison \"%s\": %s", name, problems[1]))
  }
  if (!all(vapply(fits, function(f) identical(f$genes, fit$genes), logical(1))))
    out <- c(out, "its comparisons do not hold the same genes")
  if (!is.matrix(fit$prob) || !identical(dim(fit$prob), c(length(fit$genes), length(fits))))
    out <- c(out, "its probabilities are not a matrix of genes by comparisons")
  out
}

printComparisons <- function(x) {
  cat(sprintf("Mirelta fit, %s model, %s, %d comparisons of %s\n",
              dQuote(x$model, FALSE), plural(length(x$genes), "gene"),
              length(x$comparisons), x$comparisons[[1L]]$data$designLabel))
  for (name in names(x$comparisons)) {
    one <- x$comparisons[[name]]
    cat(sprintf("\nComparison \"%s\" (topGenes(fit, coef = \"%s\")):\n", name, name))
    cat(sprintf("  sampling  %s\n", describeSweeps(one)))
    cat(sprintf("  status    %s\n", describeState(one)))
    printTopGenes(one)
  }
  invisible(x)
}
