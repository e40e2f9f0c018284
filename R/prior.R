# The families of the moderated model's slab components, by their native
# code.
slabFamilies <- c("normal", "moment")
# The ways the moderated model reads its null's scale from the data.
nullScaleModes <- c("mixture", "bounded", "empirical")

# Prior constants of the model, validated once. aSgm, bSgm and kRho left
# NULL are set from the data by mirelta() (resolvePrior).
mireltaPrior <- function(aSgm = NULL, bSgm = NULL, muPi = 0.5, phiPi = 2,
                         kRho = NULL, df0 = NULL, s02 = NULL, trend = TRUE,
                         slab = "moment", slabMin = 1.75, concentration = 1,
                         nullScale = "mixture", factors = 0) {
  checkPositive <- function(value, name, fromData = TRUE) {
    if (fromData && is.null(value)) return(NULL)
    if (!is.numeric(value) || length(value) != 1L || !is.finite(value) ||
        value <= 0)
      stopArg("'%s' must be one finite number above 0%s", name,
              if (fromData) " (or NULL to set it from the data)" else "")
    as.double(value)
  }
  aSgm <- checkPositive(aSgm, "aSgm")
  bSgm <- checkPositive(bSgm, "bSgm")
  kRho <- checkPositive(kRho, "kRho")
  phiPi <- checkPositive(phiPi, "phiPi", fromData = FALSE)
  if (!is.numeric(muPi) || length(muPi) != 1L || !is.finite(muPi) ||
      muPi <= 0 || muPi >= 1)
    stopArg("'muPi' must be one number strictly between 0 and 1")
  # The moderated model's constants.
  df0 <- checkPositive(df0, "df0")
  s02 <- checkPositive(s02, "s02")
  if ((is.null(df0)) != (is.null(s02)))
    stopArg("give both 'df0' and 's02' (the variance prior), or neither to set them from the data")
  if (!isTRUE(trend) && !isFALSE(trend))
    stopArg("'trend' must be TRUE or FALSE")
  if (!is.character(slab) || length(slab) != 1L || !(slab %in% slabFamilies))
    stopArg("'slab' must be \"moment\" or \"normal\"")
  slabMin <- checkPositive(slabMin, "slabMin", fromData = FALSE)
  concentration <- checkPositive(concentration, "concentration", fromData = FALSE)
  if (!(is.character(nullScale) && length(nullScale) == 1L &&
        nullScale %in% nullScaleModes))
    nullScale <- tryCatch(checkPositive(nullScale, "nullScale", fromData = FALSE),
                          error = function(e)
                            stopArg("'nullScale' must be \"mixture\", \"bounded\", \"empirical\" or one number above 0 (1: the t law itself)"))
  if (!identical(factors, "auto") &&
      !(is.numeric(factors) && length(factors) == 1L && is.finite(factors) &&
        factors >= 0 && factors == round(factors)))
    stopArg("'factors' must be \"auto\" or one whole number of latent array factors, 0 or more (0: none removed)")
  if (is.numeric(factors)) factors <- as.integer(factors)
  structure(list(aSgm = aSgm, bSgm = bSgm, muPi = as.double(muPi),
                 phiPi = phiPi, kRho = kRho, df0 = df0, s02 = s02,
                 trend = trend, slab = slab, slabMin = slabMin,
                 concentration = concentration, nullScale = nullScale,
                 factors = factors),
            class = "mireltaPrior")
}

print.mireltaPrior <- function(x, ...) {
  show <- function(v) if (is.null(v)) "from the data" else format(v)
  cat("Mirelta prior\n")
  cat(sprintf("  variances   inverse-gamma, shape aSgm = %s, rate bSgm = %s\n",
              show(x$aSgm), show(x$bSgm)))
  cat(sprintf("  inclusion   pi ~ Beta with mean muPi = %s, size phiPi = %s\n",
              show(x$muPi), show(x$phiPi)))
  cat(sprintf("  share       rho ~ Beta(kRho, genes - kRho), kRho = %s\n",
              show(x$kRho)))
  cat("Moderated model\n")
  cat(sprintf("  variance    scaled inverse chi-square, df0 = %s, s02 = %s%s\n",
              show(x$df0), if (length(x$s02) > 1) "per gene" else show(x$s02),
              if (isTRUE(x$trend) && is.null(x$s02)) ", with a mean-level trend" else ""))
  cat(sprintf("  slab        %s, smallest scale %s standard errors; shares ~ Dirichlet, concentration %s\n",
              if (is.null(x$slab)) "normal" else x$slab, show(x$slabMin),
              show(x$concentration)))
  nullScale <- if (is.null(x$nullScale)) 1 else x$nullScale
  cat(sprintf("  null        %s\n", switch(as.character(nullScale),
    mixture = "a mixture of t laws, scales from one read from the data to the t law's own",
    bounded = "t law, its scale read from the data within what the genes' residual correlation allows",
    empirical = "t law, its scale read from the data",
    sprintf("t law scaled by %s", format(nullScale)))))
  factors <- if (is.null(x$factors)) 0L else x$factors
  cat(sprintf("  arrays      %s\n",
              if (identical(factors, "auto")) "latent array factors removed, as many as the genes' residuals show"
              else if (factors == 0L) "no latent array factors removed"
              else sprintf("%s removed", plural(factors, "latent array factor"))))
  invisible(x)
}

# The constants that `prior` sets away from mireltaPrior()'s defaults and
# that the model does not read (they are another model's) are not used:
# a warning names them, and the ones the model reads.
warnUnreadPrior <- function(prior, model, fields) {
  defaults <- mireltaPrior()
  set <- Filter(function(name) !identical(prior[[name]], defaults[[name]]), names(defaults))
  unread <- setdiff(set, fields)
  if (length(unread))
    warning(sprintf("'prior' sets %s, which the \"%s\" model does not read; it reads %s",
                    paste(unread, collapse = ", "), model, paste(fields, collapse = ", ")),
            call. = FALSE)
  invisible(unread)
}

# A prior given as a mireltaPrior or as a list of its constants.
asPrior <- function(prior) {
  if (inherits(prior, "mireltaPrior")) return(prior)
  if (is.list(prior)) {
    known <- names(formals(mireltaPrior))
    if (length(prior) > 0 && (is.null(names(prior)) || !all(names(prior) %in% known)))
      stopArg("'prior' must come from mireltaPrior(), or be a list with names among %s",
              paste(known, collapse = ", "))
    return(do.call(mireltaPrior, prior))
  }
  stopArg("'prior' must come from mireltaPrior()")
}
