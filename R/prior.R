# The families of the moderated model's slab components, by their native
# code.
slabFamilies <- c("normal", "moment")

# Prior constants of the model, validated once. aSgm, bSgm and kRho left
# NULL are set from the data by mirelta() (resolvePrior).
mireltaPrior <- function(aSgm = NULL, bSgm = NULL, muPi = 0.5, phiPi = 2,
                         kRho = NULL, df0 = NULL, s02 = NULL, trend = TRUE,
                         slab = "moment", slabMin = 2, concentration = 1,
                         nullScale = "bounded", factors = 0) {
  checkPositive <- function(value, name, fromData = TRUE) {
    if (fromData && is.null(value)) return(NULL)
    if (!is.numeric(value) || length(value) != 1L || !is.finite(value) ||
        value <= 0)
      stop(sprintf("'%s' must be one finite number above 0%s", name,
                   if (fromData) " (or NULL to set it from the data)" else ""),
           call. = FALSE)
    as.double(value)
  }
  aSgm <- checkPositive(aSgm, "aSgm")
  bSgm <- checkPositive(bSgm, "bSgm")
  kRho <- checkPositive(kRho, "kRho")
  phiPi <- checkPositive(phiPi, "phiPi", fromData = FALSE)
  if (!is.numeric(muPi) || length(muPi) != 1L || !is.finite(muPi) ||
      muPi <= 0 || muPi >= 1)
    stop("'muPi' must be one number strictly between 0 and 1", call. = FALSE)
  # The moderated model's constants.
  df0 <- checkPositive(df0, "df0")
  s02 <- checkPositive(s02, "s02")
  if ((is.null(df0)) != (is.null(s02)))
    stop("give both 'df0' and 's02' (the variance prior), or neither to set them from the data",
         call. = FALSE)
  if (!isTRUE(trend) && !isFALSE(trend))
    stop("'trend' must be TRUE or FALSE", call. = FALSE)
  if (!is.character(slab) || length(slab) != 1L || !(slab %in% slabFamilies))
    stop("'slab' must be \"moment\" or \"normal\"", call. = FALSE)
  slabMin <- checkPositive(slabMin, "slabMin", fromData = FALSE)
  concentration <- checkPositive(concentration, "concentration", fromData = FALSE)
  if (!(is.character(nullScale) && length(nullScale) == 1L &&
        nullScale %in% c("bounded", "empirical")))
    nullScale <- tryCatch(checkPositive(nullScale, "nullScale", fromData = FALSE),
                          error = function(e)
                            stop("'nullScale' must be \"bounded\", \"empirical\" or one number above 0 (1: the t law itself)",
                                 call. = FALSE))
  if (!identical(factors, "auto") &&
      !(is.numeric(factors) && length(factors) == 1L && is.finite(factors) &&
        factors >= 0 && factors == round(factors)))
    stop("'factors' must be \"auto\" or one whole number of latent array factors, 0 or more (0: none removed)",
         call. = FALSE)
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

# A prior given as a mireltaPrior or as a list of its constants.
asPrior <- function(prior) {
  if (inherits(prior, "mireltaPrior")) return(prior)
  if (is.list(prior)) {
    known <- names(formals(mireltaPrior))
    if (length(prior) > 0 && (is.null(names(prior)) || !all(names(prior) %in% known)))
      stop("'prior' must come from mireltaPrior(), or be a list with names ",
           "among ", paste(known, collapse = ", "), call. = FALSE)
    return(do.call(mireltaPrior, prior))
  }
  stop("'prior' must come from mireltaPrior()", call. = FALSE)
}

# Default share of genes expected to be shifted: kRho / genes.
defaultShare <- 0.1

# Sets what the prior leaves to the data. The variance prior is the scaled
# inverse chi-square that best fits the genes' pooled within-group
# variances s2 (df = nX + nY - 2) by moments of log s2, as in an empirical
# Bayes moderation of variances: sigma^2 ~ IG(d0 / 2, d0 s0^2 / 2).
resolvePrior <- function(prior, data) {
  nGen <- nrow(data$x)
  if (is.null(prior$kRho)) prior$kRho <- defaultShare * nGen
  if (is.null(prior$aSgm) || is.null(prior$bSgm)) {
    fit <- varianceFit(data$x, data$y)
    warnOutlyingVariance(fit$outlying, data$genes)
    if (is.null(prior$aSgm)) prior$aSgm <- fit$d0 / 2
    if (is.null(prior$bSgm)) prior$bSgm <- fit$d0 * fit$s02 / 2
  }
  prior
}

# The variance prior by moments of the genes' log variances, as limma's
# fitFDist; genes of zero variance, and those far beyond the others'
# (outlyingVariance: "outlying" in the result), are left out.
varianceFit <- function(x, y) {
  df <- ncol(x) + ncol(y) - 2
  fallback <- list(d0 = 2, s02 = 1, outlying = rep(FALSE, nrow(x)))
  if (df < 1) return(fallback)
  ssq <- function(m) rowSums((m - rowMeans(m))^2)
  s2 <- (ssq(x) + ssq(y)) / df
  outlying <- outlyingVariance(s2)
  fallback$outlying <- outlying
  s2 <- s2[is.finite(s2) & s2 > 0 & !outlying]
  if (length(s2) < 2) return(fallback)
  e <- log(s2) - digamma(df / 2) + log(df / 2)
  emean <- mean(e)
  evar <- stats::var(e) - trigamma(df / 2)
  d0 <- if (evar > 0) 2 * trigammaInverse(evar) else Inf
  d0 <- min(d0, 1e4)
  s02 <- exp(emean + digamma(d0 / 2) - log(d0 / 2))
  list(d0 = d0, s02 = s02, outlying = outlying)
}

# The y with trigamma(y) = x, by Newton's method on 1 / trigamma.
trigammaInverse <- function(x) {
  if (x > 1e7) return(1 / sqrt(x))
  if (x < 1e-6) return(1 / x)
  y <- 0.5 + 1 / x
  for (i in 1:50) {
    tri <- trigamma(y)
    dif <- tri * (1 - tri / x) / psigamma(y, 2)
    y <- y + dif
    if (-dif / y < 1e-8) break
  }
  y
}

# The constants in the order the native chunk takes them.
priorVector <- function(prior)
  c(prior$aSgm, prior$bSgm, prior$muPi, prior$phiPi, prior$kRho)
