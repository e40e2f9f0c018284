# The chains' record and what it says about the run: coda objects of the
# global quantities, the potential scale reduction across chains and the
# Monte Carlo error of the probabilities.

traceNames <- c("share", "slabScale", "slabGenes")

# One coda mcmc object per chain with a record, on common iterations: the
# moderated model keeps, from burn-in on, every thin-th sweep's slab share,
# the slab's mean variance factor (in units of the typical squared standard
# error) and the number of genes in the slab.
chainTraces <- function(fit) {
  if (!modelEngine(fit$model)$keepsRecord)
    stopArg("only the moderated model keeps a record of its chains; this fit's model is %s",
            dQuote(fit$model, FALSE))
  traces <- lapply(fit$chains, function(ch) ch$trace)
  thins <- vapply(fit$chains, function(ch) ch$thin, 0L)
  rows <- vapply(traces, nrow, 0L)
  if (all(rows == 0L))
    stopArg("the chains have no retained sweep yet; continue the fit with update()")
  # Chains thinned apart (an interrupted chain is shorter) meet on the
  # sweeps of the largest thinning, up to the shortest record.
  step <- max(thins)
  traces <- Map(function(tr, thin) tr[seq(1L, nrow(tr), by = step %/% thin), , drop = FALSE],
                traces[rows > 0], thins[rows > 0])
  n <- min(vapply(traces, nrow, 0L))
  lapply(traces, function(tr) {
    tr <- tr[seq_len(n), , drop = FALSE]
    colnames(tr) <- traceNames
    coda::mcmc(tr, start = fit$burnIn + 1, thin = step)
  })
}

as.mcmc.list.mirelta <- function(x, coef = NULL, ...) {
  refuseDots(list(...), "as.mcmc.list() of a Mirelta fit")
  coda::mcmc.list(chainTraces(comparisonFit(x, coef, "as.mcmc.list()")))
}

# The one chain of a fit of one chain; a fit of several, even with only
# one of them past its burn-in, is refused rather than read in part.
as.mcmc.mirelta <- function(x, coef = NULL, ...) {
  refuseDots(list(...), "as.mcmc() of a Mirelta fit")
  fit <- comparisonFit(x, coef, "as.mcmc()")
  if (length(fit$chains) > 1L)
    stopArg("the fit has %d chains: use coda::as.mcmc.list(fit) to keep them apart",
            length(fit$chains))
  chainTraces(fit)[[1L]]
}

# What summary() reports of the run: the potential scale reduction of each
# traced quantity (2 or more chains), the effective sample size of the
# share, and the largest Monte Carlo error of a probability; where one of
# them cannot be had, `psrfNote` or `mcseNote` says why, and the advice
# what to do.
minPsrfRows <- 10L
runDiagnostics <- function(fit) {
  out <- list(psrf = NULL, ess = NULL, maxMCSE = NULL, psrfNote = NULL, mcseNote = NULL,
              advice = character(0))
  longer <- "run longer with update(fit, nIter = ...)"
  K <- length(fit$chains)
  if (!modelEngine(fit$model)$keepsRecord) {
    if (K > 1L)
      out$psrfNote <- sprintf("not computed: only the moderated model keeps a record of its chains; the chain agreement above compares the %s model's chains",
                              dQuote(fit$model, FALSE))
    return(out)
  }
  if (is.null(fit$estimates)) return(out)
  traces <- tryCatch(chainTraces(fit), error = function(e) NULL)
  rows <- if (is.null(traces)) 0L else nrow(traces[[1]])
  if (rows >= minPsrfRows) {
    out$ess <- sum(vapply(traces, function(tr)
      unname(coda::effectiveSize(tr[, "share"])), 0))
    if (length(traces) > 1L) {
      # The slab count is whole and can be constant over a short record;
      # the reduction is taken of the two continuous quantities.
      g <- tryCatch(coda::gelman.diag(coda::mcmc.list(lapply(traces, function(tr)
        tr[, c("share", "slabScale")])), autoburnin = FALSE, multivariate = FALSE),
        error = function(e) e)
      if (inherits(g, "error"))
        out$psrfNote <- sprintf("not computed: coda's gelman.diag() failed (%s)",
                                conditionMessage(g))
      else out$psrf <- g$psrf[, 1]
    }
  }
  if (K > 1L && is.null(out$psrf) && is.null(out$psrfNote)) {
    if (length(traces) < 2L) {
      retaining <- plural(length(traces), "chain has", "chains have")
      out$psrfNote <- sprintf("not computed: only %s retained sweeps", retaining)
      out$advice <- c(out$advice, sprintf(
        "the chains cannot be compared yet (only %s retained sweeps): %s", retaining, longer))
    } else {
      out$psrfNote <- sprintf("not computed: the chains' common record holds %s, and it needs %d or more; %s",
                              plural(rows, "retained sweep"), minPsrfRows, longer)
      out$advice <- c(out$advice, sprintf(
        "the chains cannot be compared yet (their common record holds %s, fewer than %d): %s",
        plural(rows, "retained sweep"), minPsrfRows, longer))
    }
  }
  mcse <- fit$estimates$MCSE
  retained <- pmax(0L, fit$sweeps - fit$burnIn)
  recorded <- vapply(fit$chains, function(ch) NROW(ch$trace), 0L)
  short <- retained[retained > 0L & recorded < minTraceRows]
  if (any(is.finite(mcse))) {
    out$maxMCSE <- max(mcse, na.rm = TRUE)
  } else if (length(short)) {
    out$mcseNote <- sprintf("not estimable: a chain that retained %s is too short to estimate its effective size (%d retained sweeps or more are needed)",
                            plural(min(short), "sweep"), minTraceRows)
    out$advice <- c(out$advice, sprintf(
      "the Monte Carlo error of the probabilities cannot be estimated from %s retained by a chain (%d or more are needed): %s",
      plural(min(short), "sweep"), minTraceRows, longer))
  }
  if (!is.null(out$psrf) && any(out$psrf > 1.1, na.rm = TRUE))
    out$advice <- c(out$advice, sprintf(
      "the chains disagree (potential scale reduction up to %.3g, above 1.1): %s",
      max(out$psrf, na.rm = TRUE), longer))
  if (!is.null(out$maxMCSE) && out$maxMCSE > 0.01)
    out$advice <- c(out$advice, sprintf(
      "the largest Monte Carlo error of a probability is %.3g (above 0.01): %s",
      out$maxMCSE, longer))
  out
}
