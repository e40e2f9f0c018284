# Prior constants of the model, validated once.
mireltaPrior <- function(aSgm = 1, bSgm = 0.1, muPi = 0.5, phiPi = 2,
                         kRho = 1) {
  checkPositive <- function(value, name) {
    if (!is.numeric(value) || length(value) != 1L || !is.finite(value) ||
        value <= 0)
      stop(sprintf("'%s' must be one finite number above 0", name),
           call. = FALSE)
  }
  checkPositive(aSgm, "aSgm")
  checkPositive(bSgm, "bSgm")
  checkPositive(phiPi, "phiPi")
  checkPositive(kRho, "kRho")
  if (!is.numeric(muPi) || length(muPi) != 1L || !is.finite(muPi) ||
      muPi <= 0 || muPi >= 1)
    stop("'muPi' must be one number strictly between 0 and 1", call. = FALSE)
  structure(list(aSgm = as.double(aSgm), bSgm = as.double(bSgm),
                 muPi = as.double(muPi), phiPi = as.double(phiPi),
                 kRho = as.double(kRho)),
            class = "mireltaPrior")
}

print.mireltaPrior <- function(x, ...) {
  cat("Mirelta prior\n")
  cat(sprintf("  variances   inverse-gamma, shape aSgm = %g, rate bSgm = %g\n",
              x$aSgm, x$bSgm))
  cat(sprintf("  inclusion   pi ~ Beta with mean muPi = %g, size phiPi = %g\n",
              x$muPi, x$phiPi))
  cat(sprintf("  share       rho ~ Beta(kRho, genes - kRho), kRho = %g\n",
              x$kRho))
  invisible(x)
}

# A prior given as a mireltaPrior or as a list of its constants.
asPrior <- function(prior) {
  if (inherits(prior, "mireltaPrior")) return(prior)
  if (is.list(prior)) {
    known <- names(formals(mireltaPrior))
    if (is.null(names(prior)) || !all(names(prior) %in% known))
      stop("'prior' must come from mireltaPrior(), or be a list with names ",
           "among ", paste(known, collapse = ", "), call. = FALSE)
    return(do.call(mireltaPrior, prior))
  }
  stop("'prior' must come from mireltaPrior()", call. = FALSE)
}

# The constants in the order the native chunk takes them.
priorVector <- function(prior)
  c(prior$aSgm, prior$bSgm, prior$muPi, prior$phiPi, prior$kRho)
