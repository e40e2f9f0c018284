\name{topGenes}
\alias{topGenes}
\title{Genes Ranked by Posterior Probability of a Shift}
\description{
  A table of the top-ranked genes of a fit, in the manner of limma's
  \code{topTable}: the genes with the highest posterior probability of a
  shift first, with the Bayesian false discovery rate of the list down to
  each gene.
}
\usage{
topGenes(fit, number = 10, fdr = NULL, sort.by = "prob", n, coef = NULL,
         lfc = 0)
}
\arguments{
  \item{fit}{a fit from \code{\link{mirelta}}.}
  \item{number}{the largest number of genes to list: a whole number from 1,
    or \code{Inf} for all genes.}
  \item{fdr}{\code{NULL}, or a number from 0 to 1: then only the genes whose
    \code{BFDR} is at most \code{fdr} are listed (possibly none), at most
    \code{number} of them, as \code{topTable(number =, p.value =)} applies
    both.}
  \item{sort.by}{the order of the rows: \code{"prob"} (the ranking below),
    \code{"logFC"} (decreasing absolute logFC, ties in the ranking's order)
    or \code{"none"} (the genes' order in the data). As in
    \code{topTable}, \code{fdr} selects the ranking's top list whatever
    the order, and \code{number} then takes the first genes of that list in
    the order asked for: with \code{"logFC"} the \code{number} genes of
    largest absolute logFC within \code{fdr} (or of all genes, those
    without a probability included, when \code{fdr} is \code{NULL}), with
    \code{"none"} the first in the data.}
  \item{n}{the same as \code{number} (the older name); give one of them.}
  \item{coef}{for a fit of several coefficients or contrasts of a design,
    the one to list: its name or number, as \code{topTable(fit, coef = )}
    numbers them: a contrast by its place among the contrasts, a
    coefficient by its column of the design (the number
    \code{mirelta(coef = )} takes). A fit of one comparison also takes its
    own name (the design's column, the comparison group's name, or limma's
    \code{"comparison-reference"}), its column's number and 1. The other
    functions of a fit take \code{coef} the same way.}
  \item{lfc}{a fold-change threshold, 0 or more, on the data's (log)
    scale: with \code{lfc > 0}, \code{Prob} is each gene's posterior
    probability that its shift exceeds \code{lfc} in absolute value, from
    the posterior of its effect (not a cut of the estimate), and the genes
    are ranked by it, with the Bayesian FDR of that event. The moderated
    model only.}
}
\details{
  Genes are ranked by decreasing \code{Prob}; genes of equal probability
  (as where probabilities reach 1) by the model's posterior log odds when
  the fit has them, then by decreasing absolute \code{logFC}, then in their
  order in the data. Genes without a probability (\code{NaN}, when no
  chain retained a sweep, as after an interrupt within the burn-in, or
  \code{NA} for a gene without measurements in a group) come last.

  The Bayesian FDR of the list of the top \eqn{k} genes is the expected
  share of genes without a shift among them,
  \eqn{\frac{1}{k}\sum_{j \le k} (1 - p_{(j)})}{sum((1 - p[1:k])) / k}, the
  running mean of \eqn{1 - }\code{Prob} in the ranked order (for the
  moderated model, of the spike's probabilities themselves, which keep
  their digits where \code{Prob} rounds to 1). As the
  probabilities decrease down the list it never decreases, so the genes
  selected by \code{fdr} are a top list.
}
\value{
  A data frame, one row per listed gene, the gene names as row names (made
  unique with \code{\link{make.unique}} if they repeat). First come the
  columns of the gene annotation of the container the data came in (the
  \code{fData} of an \code{ExpressionSet}, the \code{rowData} of a
  \code{SummarizedExperiment}, the \code{genes} of an \code{EList}; a name
  that is also one of the columns below gets a suffix), then
  \item{logFC}{the observed difference of means, comparison minus
    reference, over the measurements each gene has (weighted by an
    \code{EList}'s observation weights, as \code{lmFit} weighs them); for
    a comparison of a design, the gene's estimate of the coefficient or
    contrast, \code{lmFit}'s and \code{contrasts.fit}'s.}
  \item{Shift, CI.L, CI.R, LFSR}{when the fit has the model's estimates:
    the posterior mean of the shift, its 95\% credible interval and the
    local false sign rate.}
  \item{AveExpr}{the mean of the gene's measurements over all samples of
    both groups.}
  \item{Prob}{the posterior probability of a non-zero effect.}
  \item{MCSE}{when the fit has the model's estimates: the Monte Carlo
    standard error of \code{Prob} (not given with \code{lfc > 0}).}
  \item{BFDR}{the Bayesian false discovery rate of the list down to this
    gene in the ranking.}
  \code{\link{as.data.frame.mirelta}} has the same columns for every gene
  in data order.
}
\seealso{\code{\link{mirelta}}, \code{\link{decideGenes}},
  \code{\link{as.data.frame.mirelta}} for every gene in data order.}
\examples{
set.seed(3)
x <- matrix(rnorm(300 * 4), 300)
y <- matrix(rnorm(300 * 4), 300)
y[1:8, ] <- y[1:8, ] - 3
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
topGenes(fit)
topGenes(fit, number = Inf, fdr = 0.05)
topGenes(fit, 5, sort.by = "logFC")
topGenes(fit, 5, lfc = 2)   # the probability of a shift beyond 2 (log2: 4-fold)
}
\keyword{models}
