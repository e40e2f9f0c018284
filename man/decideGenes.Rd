\name{decideGenes}
\alias{decideGenes}
\alias{decideTests.mirelta}
\title{Genes Called Up, Down or Not at a Bayesian FDR}
\description{
  Per gene, -1, 0 or 1 in the manner of limma's \code{decideTests}: the
  genes of the top list whose Bayesian FDR is at most \code{fdr} are called
  up (1) or down (-1) by the direction of their shift, the others 0. With
  \pkg{limma} loaded, \code{decideTests(fit)} gives the same as limma's
  \code{TestResults}.
}
\usage{
decideGenes(fit, fdr = 0.05, coef = NULL, lfc = 0)

\method{decideTests}{mirelta}(object, method = "separate", adjust.method = NULL,
     p.value = NULL, lfc = 0, fdr = NULL, ...)
}
\arguments{
  \item{fit, object}{a fit from \code{\link{mirelta}}.}
  \item{fdr}{the Bayesian FDR of the list of called genes, a number from 0
    to 1 (for \code{decideTests}, 0.05 when neither it nor \code{p.value}
    is given).}
  \item{coef}{for a fit of several comparisons, the one to call (its name
    or number); \code{NULL} calls each, a column per comparison.}
  \item{lfc}{a fold-change threshold, 0 or more: the calls are then of the
    event that the shift exceeds \code{lfc} in absolute value, at the
    Bayesian FDR of that event (\code{\link{topGenes}}).}
  \item{method}{\code{"separate"}: each comparison called within its own
    Bayesian FDR; \code{"global"}: every gene's every comparison ranked
    together and one list called within it, as limma's global method
    treats the whole matrix at once. limma's \code{"hierarchical"} and
    \code{"nestedF"} test an F statistic, which the model has not, and are
    refused.}
  \item{adjust.method}{refused when given: the calls rest on posterior
    probabilities, not on adjusted p-values.}
  \item{p.value}{the Bayesian FDR of the calls, the place of limma's
    cut-off for adjusted p-values; give it or \code{fdr}.}
  \item{\dots}{refused: any other argument is an error that names it.}
}
\details{
  The called genes are the top list of \code{\link{topGenes}} within
  \code{fdr}. Their direction is the sign of the model's posterior mean
  shift when the fit has the model's estimates, else of the observed
  \code{logFC}. A gene without a probability is \code{NA}.
}
\value{
  \code{decideGenes}: an integer vector named by gene, in data order.
  \code{decideTests}: a \code{TestResults} matrix, a column per
  comparison (named comparison-reference for two groups, else by the
  coefficient or contrast), which limma's \code{summary} counts as
  \code{Down}, \code{NotSig} and \code{Up}. \code{decideGenes} of a fit
  of several comparisons without \code{coef}: an integer matrix, genes by
  comparisons.
}
\seealso{\code{\link{topGenes}}, \code{\link{mirelta}}}
\examples{
set.seed(3)
x <- matrix(rnorm(300 * 4), 300)
y <- matrix(rnorm(300 * 4), 300)
y[1:8, ] <- y[1:8, ] + c(-3, 3)
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
table(decideGenes(fit))
table(decideGenes(fit, lfc = 2))   # shifted by more than 2, at a BFDR of 0.05
summary(limma::decideTests(fit, p.value = 0.01, lfc = 1))
}
\keyword{models}
